#pragma once

#include "TestSupport/ZipBuilder.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport
{
// A content folder as a content server publishes it: the files below a
// folder, and the version map that names each file (with its leading "/")
// and its MD5 text.
class ContentFolderBuilder
{
public:
    explicit ContentFolderBuilder(std::filesystem::path folder);

    // Writes the file and lists it with the MD5 of its content.
    void AddFile(const std::string& name, const std::string& content);
    // Writes a zip archive of the entries and lists it with its MD5.
    void AddZip(const std::string& name, const std::vector<ZipEntry>& entries);
    // Lists a name with any text, with or without a file behind it.
    void List(const std::string& name, const std::string& md5);

    // The map as JSON, "totalSize" (the bytes of the written files) first when asked.
    std::string MapText(bool withTotal = true) const;
    // Writes the map into the folder under the file name (for example "VersionV2.json").
    void WriteMap(const std::string& fileName, bool withTotal = true) const;

    const std::filesystem::path& Folder() const { return m_folder; }
    const std::vector<std::pair<std::string, std::string>>& Entries() const { return m_entries; }

    static std::string Md5(const std::string& content);

private:
    std::filesystem::path m_folder;
    std::vector<std::pair<std::string, std::string>> m_entries;
    long long m_totalSize = 0;
};
}
