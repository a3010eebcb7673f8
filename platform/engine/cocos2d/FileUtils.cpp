#include "cocos2d/FileUtils.h"

#include "cocos2d/Log.h"

#include "archive/ZipExtract.h"
#include "os/Process.h"
#include "os/RemoveTree.h"
#include "os/ReplacingFile.h"
#include "os/SafePath.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace cocos2d
{
namespace fs = std::filesystem;

namespace
{
constexpr const char* UnzipPlace = "cocos2d::FileUtils::unzipFile";
constexpr const char* PropertyListPlace = "cocos2d::FileUtils::getValueMapFromFile";

std::string WithSlash(std::string path)
{
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

bool IsRegularFile(const std::string& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool IsDirectory(const std::string& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

template <typename Bytes>
Bytes ReadWholeFile(const std::string& path)
{
    Bytes bytes;
    if (path.empty())
        return bytes;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return bytes;
    in.seekg(0, std::ios::end);
    auto size = in.tellg();
    if (size <= 0)
        return bytes;
    in.seekg(0);
    bytes.resize(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        bytes.clear();
    return bytes;
}

// A path in the writable folder: the part below it, "" for the folder itself;
// none for a path elsewhere. A part below that leads out is refused with `why`.
std::optional<std::string> BelowWritable(const std::string& path, const std::string& writable, std::string& why)
{
    if (writable.empty() || (!path.starts_with(writable) && path + "/" != writable))
        return std::nullopt;
    const std::string_view rest = path.size() > writable.size() ? std::string_view(path).substr(writable.size()) : "";
    if (rest.empty() || os::NamesTheFolderItself(rest))
        return std::string();
    auto checked = os::CheckRelativeName(rest, os::NameSource::Local);
    if (!checked)
        why = os::WhyRefused(rest, os::NameSource::Local);
    return checked.value_or(std::string());
}

// A path in the writable folder as the engine reaches it: the writable
// folder opened, and the part of the path below it.
struct Beneath
{
    os::Folder root;
    std::string relative; // "" for the folder itself
};

// None for a path elsewhere. For one in the writable folder, `error` tells
// why it cannot be reached (EXDEV for a part below that leads out); the
// writable folder itself is made first with `make`.
std::optional<Beneath> ReachBeneath(const std::string& path, const std::string& writable, bool make, int& error)
{
    std::string why;
    auto below = BelowWritable(path, writable, why);
    if (!below)
        return std::nullopt;
    Beneath beneath;
    error = why.empty() ? 0 : EXDEV;
    if (error != 0)
        return beneath;
    beneath.relative = std::move(*below);
    beneath.root = os::OpenFolder(writable, error);
    if (!beneath.root && error == ENOENT && make)
    {
        // The writable folder is trusted: it may be reached through links.
        std::error_code made;
        fs::create_directories(writable, made);
        beneath.root = os::OpenFolder(writable, error);
    }
    return beneath;
}

// A name below the writable folder as its folder's name and its own ("" for
// a name that ends with "/", which names a folder).
std::pair<std::string, std::string> SplitName(std::string_view relative)
{
    const auto slash = relative.rfind('/');
    if (slash == std::string_view::npos)
        return {std::string(), std::string(relative)};
    return {std::string(relative.substr(0, slash)), std::string(relative.substr(slash + 1))};
}

// The folder of a file below the writable folder, reached from there without
// following links, and the file's name in it; an empty folder and `error`
// when it cannot be reached.
std::pair<os::Folder, std::string> ReachFileFolder(const Beneath& beneath, int& error)
{
    auto [folderName, name] = SplitName(beneath.relative);
    if (name.empty())
    {
        error = EISDIR;
        return {};
    }
    os::Folder folder = os::OpenFolderBeneath(beneath.root, folderName, false, error);
    return {std::move(folder), std::move(name)};
}

// 0, or the error number of the step of the write that failed.
int Written(os::ReplacingFile& file, const void* bytes, std::size_t size)
{
    if (file.Append(bytes, size) && file.Commit())
        return 0;
    return file.Error() != 0 ? file.Error() : EIO;
}

// True, or false with errno set to `error`, as the system's calls tell a failure.
bool Succeeded(int error)
{
    if (error != 0)
        errno = error;
    return error == 0;
}

Value ReadPlistValue(const tinyxml2::XMLElement& element);

ValueMap ReadPlistDictionary(const tinyxml2::XMLElement& dictionary)
{
    ValueMap map;
    for (auto* key = dictionary.FirstChildElement("key"); key; key = key->NextSiblingElement("key"))
    {
        const auto* value = key->NextSiblingElement();
        if (!value)
            break;
        map.emplace(key->GetText() ? key->GetText() : "", ReadPlistValue(*value));
    }
    return map;
}

Value ReadPlistValue(const tinyxml2::XMLElement& element)
{
    std::string kind = element.Name();
    const char* text = element.GetText() ? element.GetText() : "";
    if (kind == "dict")
        return Value(ReadPlistDictionary(element));
    if (kind == "array")
    {
        ValueVector list;
        for (auto* item = element.FirstChildElement(); item; item = item->NextSiblingElement())
            list.push_back(ReadPlistValue(*item));
        return Value(std::move(list));
    }
    if (kind == "integer")
        return Value(static_cast<int>(std::strtol(text, nullptr, 10)));
    if (kind == "real")
        return Value(std::strtod(text, nullptr));
    if (kind == "true" || kind == "false")
        return Value(kind == "true");
    return Value(std::string(text)); // string, date, data
}
}

FileUtils* FileUtils::getInstance()
{
    static FileUtils instance;
    return &instance;
}

FileUtils::FileUtils()
{
    m_defaultRoot = WithSlash(os::GetCurrentFolder());
    m_searchPaths = {m_defaultRoot};
    // Like a desktop program's local application data: a folder of its own
    // below the user's data folder.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::string base = dataHome && *dataHome ? dataHome : std::string(home ? home : "/tmp") + "/.local/share";
    m_writablePath = WithSlash(base) + WithSlash(fs::path(os::GetExecutablePath()).filename().string());
}

void FileUtils::setDefaultResourceRootPath(const std::string& path)
{
    std::unique_lock lock(m_mutex);
    std::string root = WithSlash(path);
    std::replace(m_searchPaths.begin(), m_searchPaths.end(), m_defaultRoot, root);
    m_defaultRoot = root;
}

std::string FileUtils::getDefaultResourceRootPath() const
{
    std::shared_lock lock(m_mutex);
    return m_defaultRoot;
}

void FileUtils::setWritablePath(const std::string& path)
{
    std::unique_lock lock(m_mutex);
    m_writablePath = WithSlash(path);
}

std::string FileUtils::getWritablePath() const
{
    std::shared_lock lock(m_mutex);
    return m_writablePath;
}

std::string FileUtils::toSearchPath(const std::string& path) const
{
    return WithSlash(isAbsolutePath(path) ? path : m_defaultRoot + path);
}

void FileUtils::setSearchPaths(const std::vector<std::string>& paths)
{
    std::unique_lock lock(m_mutex);
    m_searchPaths.clear();
    for (const auto& path : paths)
        m_searchPaths.push_back(toSearchPath(path));
    if (std::find(m_searchPaths.begin(), m_searchPaths.end(), m_defaultRoot) == m_searchPaths.end())
        m_searchPaths.push_back(m_defaultRoot);
}

void FileUtils::addSearchPath(const std::string& path, bool front)
{
    std::unique_lock lock(m_mutex);
    auto full = toSearchPath(path);
    m_searchPaths.insert(front ? m_searchPaths.begin() : m_searchPaths.end(), full);
}

std::vector<std::string> FileUtils::getSearchPaths() const
{
    std::shared_lock lock(m_mutex);
    return m_searchPaths;
}

bool FileUtils::isAbsolutePath(const std::string& path) const
{
    return !path.empty() && path.front() == '/';
}

std::string FileUtils::fullPathForFilename(const std::string& filename) const
{
    if (filename.empty())
        return {};
    if (isAbsolutePath(filename))
        return IsRegularFile(filename) ? filename : std::string();
    for (const auto& searchPath : getSearchPaths())
    {
        auto candidate = searchPath + filename;
        if (IsRegularFile(candidate))
            return candidate;
    }
    return {};
}

bool FileUtils::isFileExist(const std::string& filename) const
{
    return !fullPathForFilename(filename).empty();
}

bool FileUtils::isDirectoryExist(const std::string& dirPath) const
{
    if (dirPath.empty())
        return false;
    if (isAbsolutePath(dirPath))
        return IsDirectory(dirPath);
    auto paths = getSearchPaths();
    return std::any_of(
        paths.begin(), paths.end(), [&](const std::string& searchPath) { return IsDirectory(searchPath + dirPath); });
}

std::string FileUtils::getStringFromFile(const std::string& filename) const
{
    return ReadWholeFile<std::string>(fullPathForFilename(filename));
}

Data FileUtils::getDataFromFile(const std::string& filename) const
{
    auto bytes = ReadWholeFile<std::vector<unsigned char>>(fullPathForFilename(filename));
    return Data(bytes.data(), bytes.size());
}

std::unique_ptr<os::ReplacingFile> FileUtils::replaceFile(
    const std::string& fullPath, int& error, bool makeFolders, const std::string& suffix) const
{
    std::unique_ptr<os::ReplacingFile> file;
    const std::string writable = getWritablePath();
    if (auto beneath = ReachBeneath(fullPath, writable, makeFolders, error))
    {
        // The file's folder is reached from the writable folder without
        // following links, and written through as it was reached.
        if (error != 0)
            return nullptr;
        auto [folder, name] = SplitName(beneath->relative);
        if (name.empty())
        {
            error = EISDIR;
            return nullptr;
        }
        file = std::make_unique<os::ReplacingFile>(beneath->root, folder, name, makeFolders, suffix);
    }
    else
    {
        if (const auto slash = fullPath.rfind('/'); makeFolders && slash != std::string::npos && slash > 0)
            createDirectory(fullPath.substr(0, slash));
        file = std::make_unique<os::ReplacingFile>(fullPath, suffix);
    }
    error = file->Error();
    if (!file->Good())
        return nullptr;
    return file;
}

bool FileUtils::writeStringToFile(const std::string& text, const std::string& fullPath) const
{
    return writeBytes(text.data(), text.size(), fullPath);
}

bool FileUtils::writeDataToFile(const Data& data, const std::string& fullPath) const
{
    return writeBytes(data.getBytes(), data.getSize(), fullPath);
}

bool FileUtils::writeBytes(const void* bytes, std::size_t size, const std::string& fullPath) const
{
    int error = 0;
    auto file = replaceFile(fullPath, error);
    return Succeeded(file ? Written(*file, bytes, size) : error);
}

bool FileUtils::removeFile(const std::string& filePath) const
{
    int error = 0;
    auto beneath = ReachBeneath(filePath, getWritablePath(), false, error);
    if (!beneath)
    {
        std::error_code removed;
        return !IsDirectory(filePath) && fs::remove(filePath, removed);
    }
    if (error != 0)
        return Succeeded(error);
    auto [folder, name] = ReachFileFolder(*beneath, error);
    if (!folder)
        return Succeeded(error);
    // A link is removed itself, never what it leads to.
    struct stat status = {};
    if (::fstatat(folder.Fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return Succeeded(errno);
    if (S_ISDIR(status.st_mode))
        return Succeeded(EISDIR);
    return Succeeded(::unlinkat(folder.Fd(), name.c_str(), 0) == 0 ? 0 : errno);
}

bool FileUtils::removeDirectory(const std::string& dirPath) const
{
    int error = 0;
    auto beneath = ReachBeneath(dirPath, getWritablePath(), false, error);
    if (!beneath)
    {
        const std::error_code removed = os::RemoveTree(dirPath);
        return Succeeded(removed.value());
    }
    if (error != 0)
        return Succeeded(error);
    std::string_view relative = beneath->relative;
    while (relative.ends_with('/'))
        relative.remove_suffix(1);
    // The writable folder itself stays.
    if (relative.empty())
        return Succeeded(EBUSY);
    auto [folderName, name] = SplitName(relative);
    const os::Folder folder = os::OpenFolderBeneath(beneath->root, folderName, false, error);
    if (!folder)
        return Succeeded(error);
    return Succeeded(os::RemoveTreeIn(folder, name).value());
}

bool FileUtils::renameFile(const std::string& oldFullPath, const std::string& newFullPath) const
{
    // Each name in the writable folder is taken in its folder as reached from
    // there without following links; one elsewhere by its path.
    struct Side
    {
        os::Folder folder;
        std::string name;
        int at = AT_FDCWD;
    };
    const std::string writable = getWritablePath();
    const auto reach = [&](const std::string& path, Side& side) {
        int error = 0;
        auto beneath = ReachBeneath(path, writable, false, error);
        if (!beneath)
        {
            side.name = path;
            return 0;
        }
        if (error != 0)
            return error;
        std::tie(side.folder, side.name) = ReachFileFolder(*beneath, error);
        side.at = side.folder.Fd();
        return error;
    };
    Side from;
    Side to;
    int error = reach(oldFullPath, from);
    if (error == 0)
        error = reach(newFullPath, to);
    if (error == 0 && ::renameat(from.at, from.name.c_str(), to.at, to.name.c_str()) != 0)
        error = errno;
    return Succeeded(error);
}

bool FileUtils::createDirectory(const std::string& dirPath) const
{
    int error = 0;
    auto beneath = ReachBeneath(dirPath, getWritablePath(), true, error);
    if (!beneath)
    {
        std::error_code made;
        fs::create_directories(dirPath, made);
        return IsDirectory(dirPath);
    }
    if (error != 0)
        return Succeeded(error);
    return Succeeded(os::OpenFolderBeneath(beneath->root, beneath->relative, true, error) ? 0 : error);
}

std::vector<std::string> FileUtils::listFiles(const std::string& dirPath) const
{
    std::vector<std::string> entries;
    if (dirPath.empty())
        return entries;
    std::string folder = dirPath.back() == '/' ? dirPath : dirPath + "/";
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(folder + it->path().filename().string() + (it->is_directory(error) ? "/" : ""));
    return entries;
}

ValueMap FileUtils::getValueMapFromFile(const std::string& filename) const
{
    // The name is a caller's (a script's localisation file, say): its lines
    // are bounded with the other refusals, and show it escaped.
    const std::string shown = "\"" + os::PrintableName(filename) + "\"";
    auto text = getStringFromFile(filename);
    if (text.empty())
    {
        logRefusal(PropertyListPlace, "cannot read the property list " + shown);
        return {};
    }
    tinyxml2::XMLDocument document;
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
    {
        // The parser's words may quote the file.
        logRefusal(PropertyListPlace, shown + " is not a property list: " + os::PrintableName(document.ErrorStr()));
        return {};
    }
    const auto* root = document.RootElement();
    const auto* dictionary = root ? root->FirstChildElement("dict") : nullptr;
    if (!dictionary || std::string(root->Name()) != "plist")
    {
        logRefusal(PropertyListPlace, shown + " holds no property list dictionary");
        return {};
    }
    return ReadPlistDictionary(*dictionary);
}

bool FileUtils::unzipFile(const std::string& zipFilePath, const std::string& destinationFolder) const
{
    // The folder is made by the extraction, which takes it back after a
    // failure unless another unzip into it has used it meanwhile. Below the
    // writable folder, it is reached from there without following links.
    const std::string writable = getWritablePath();
    std::string why;
    const auto below = BelowWritable(destinationFolder, writable, why);
    if (!why.empty())
    {
        logRefusal(UnzipPlace, "refusing \"" + os::PrintableName(zipFilePath) + "\": the folder \"" +
                                   os::PrintableName(destinationFolder) + "\" " + why);
        return false;
    }
    const auto result = below ? archive::ExtractZipBeneath(zipFilePath, writable, *below)
                              : archive::ExtractZipMakingTarget(zipFilePath, destinationFolder);
    switch (result.failure)
    {
    case archive::ZipFailure::None:
        return true;
    case archive::ZipFailure::RefusedName:
    case archive::ZipFailure::LeadsOutside:
    case archive::ZipFailure::TooLarge:
    case archive::ZipFailure::Unsupported:
        logRefusal(UnzipPlace, "refusing \"" + os::PrintableName(zipFilePath) + "\": " + result.message);
        break;
    case archive::ZipFailure::Unreadable:
    case archive::ZipFailure::WriteFailed:
    case archive::ZipFailure::Stopped: // no stop is asked of this unzip
        logRefusal(UnzipPlace, "cannot extract \"" + os::PrintableName(zipFilePath) + "\": " + result.message);
        break;
    }
    return false;
}
}
