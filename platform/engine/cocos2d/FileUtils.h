#pragma once

#include "cocos2d/Data.h"
#include "cocos2d/Value.h"
#include "os/RunPieces.h"

#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace os
{
class ReplacingFile;
}

namespace cocos2d
{
// The engine's file access: the resource root, the writable folder, the search
// paths through which relative names are found, whole-file reads and writes,
// property lists and zip extraction. Paths use "/"; folders end with "/".
// Safe to use from any thread.
class FileUtils
{
public:
    static FileUtils* getInstance();

    // Where relative search paths start; the current folder at first.
    void setDefaultResourceRootPath(const std::string& path);
    std::string getDefaultResourceRootPath() const;

    // Where the game may write; the user's data folder for this program at first.
    void setWritablePath(const std::string& path);
    std::string getWritablePath() const;

    // Relative entries are taken below the resource root. The resource root
    // itself is searched last unless the list names it.
    void setSearchPaths(const std::vector<std::string>& paths);
    void addSearchPath(const std::string& path, bool front = false);
    std::vector<std::string> getSearchPaths() const;

    // The full path of a file: an absolute path when that file exists, else
    // the first search path below which it exists; empty when there is none.
    std::string fullPathForFilename(const std::string& filename) const;
    bool isFileExist(const std::string& filename) const;
    // An absolute folder, or a folder below one of the search paths.
    bool isDirectoryExist(const std::string& dirPath) const;
    bool isAbsolutePath(const std::string& path) const;

    // The whole file, found as fullPathForFilename finds it; empty when it
    // cannot be read.
    std::string getStringFromFile(const std::string& filename) const;
    Data getDataFromFile(const std::string& filename) const;

    // The engine's writes. A path in the writable folder is reached from
    // there without following links: a folder on its way that is a link, or a
    // part that leads out, gets nothing written, made, renamed or removed,
    // wherever it would lead. A path elsewhere is taken as it is. False
    // leaves errno telling why (os::WhyNotReached words it).
    //
    // A file that replaces the one at the path: what is appended is written
    // beside it, and its Commit renames it into place (os::ReplacingFile).
    // With `makeFolders` its missing folders are made. In the writable folder
    // the Commit fails while the file's folder is no longer where it was
    // reached (moved away, or swapped for a link), and nothing is placed.
    // None, with `error` telling why, when the file cannot be begun. The one
    // way the engine writes a file.
    std::unique_ptr<os::ReplacingFile> replaceFile(const std::string& fullPath, int& error, bool makeFolders = false,
        const std::string& suffix = std::string(os::kWritePieceSuffix)) const;
    // The whole file at once, through replaceFile; its folder must exist.
    bool writeStringToFile(const std::string& text, const std::string& fullPath) const;
    bool writeDataToFile(const Data& data, const std::string& fullPath) const;
    // A file, or a link in its place (never what it leads to); not a folder.
    bool removeFile(const std::string& filePath) const;
    // The folder with everything in it; the writable folder itself stays.
    bool removeDirectory(const std::string& dirPath) const;
    // Renames a file onto the new path (replacing a file there); the new
    // path's folder must exist.
    bool renameFile(const std::string& oldFullPath, const std::string& newFullPath) const;
    // Creates the folder and every missing parent; true when it exists afterwards.
    bool createDirectory(const std::string& dirPath) const;
    // The entries of a folder, as paths below it (folders end with "/"); empty
    // when it cannot be read.
    std::vector<std::string> listFiles(const std::string& dirPath) const;

    // The top-level dictionary of an XML property list; empty, with a line to
    // logRefusal, when the file is missing or is not a property list.
    ValueMap getValueMapFromFile(const std::string& filename) const;

    // Extracts every entry of a zip archive below the destination folder (made
    // when missing), all or nothing: an archive with an entry that would land
    // outside the folder or pass through a link in it, a name with a
    // backslash, a link entry, or damaged data is refused whole and leaves
    // the folder as it was. Each file is written
    // beside its target and renamed into place. True when every entry was
    // extracted; a failure is logged with its reason. Several may run at once,
    // into one folder too: a failed one takes back no folder that another has
    // used meanwhile. A folder in the writable folder is reached from there
    // without following links (the writable folder itself may be one), and
    // one moved or swapped for a link while the files are placed fails the
    // unzip, which takes back what it placed wherever the folder went.
    bool unzipFile(const std::string& zipFilePath, const std::string& destinationFolder) const;

    // Lookups are not cached, so there is nothing to purge.
    void purgeCachedEntries() {}

private:
    FileUtils();
    std::string toSearchPath(const std::string& path) const;
    bool writeBytes(const void* bytes, std::size_t size, const std::string& fullPath) const;

    mutable std::shared_mutex m_mutex;
    std::string m_defaultRoot;
    std::string m_writablePath;
    std::vector<std::string> m_searchPaths;
};
}
