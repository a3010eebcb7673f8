/*
 * Builds a content folder on disk together with its version map. Each added file or zip is written
 * below the folder, its size is added to a running total, and its name is listed with the MD5 of
 * its bytes, in the order added. MapText turns that list into a JSON object, and WriteMap stores
 * the text in the folder.
 */
#include "TestSupport/ContentFolderBuilder.h"

#include "Orrin/MD5Checksum.h"

#include <fstream>
#include <sstream>

namespace TestSupport
{
namespace
{
std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}
}

ContentFolderBuilder::ContentFolderBuilder(std::filesystem::path folder) : m_folder(std::move(folder))
{
    std::filesystem::create_directories(m_folder);
}

std::string ContentFolderBuilder::Md5(const std::string& content)
{
    return Orrin::CMD5Checksum::HashString(content);
}

void ContentFolderBuilder::AddFile(const std::string& name, const std::string& content)
{
    // relative_path drops the leading "/" of names such as "/a.txt", so the file lands inside the
    // folder, while the listed name keeps its slash.
    auto path = m_folder / std::filesystem::path(name).relative_path();
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    m_totalSize += static_cast<long long>(content.size());
    List(name, Md5(content));
}

void ContentFolderBuilder::AddZip(const std::string& name, const std::vector<ZipEntry>& entries)
{
    auto path = m_folder / std::filesystem::path(name).relative_path();
    std::filesystem::create_directories(path.parent_path());
    WriteZip(path, entries);
    // The zip's MD5 and size come from the bytes as written, read back from disk.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    m_totalSize += static_cast<long long>(bytes.size());
    List(name, Md5(bytes));
}

void ContentFolderBuilder::List(const std::string& name, const std::string& md5)
{
    // Listing alone leaves totalSize unchanged, so a name without a file adds nothing to it.
    m_entries.emplace_back(name, md5);
}

std::string ContentFolderBuilder::MapText(bool withTotal) const
{
    std::ostringstream out;
    out << "{";
    const char* separator = "";
    if (withTotal)
    {
        out << "\"totalSize\":" << m_totalSize;
        separator = ",";
    }
    for (const auto& [name, md5] : m_entries)
    {
        out << separator << Quoted(name) << ":" << Quoted(md5);
        separator = ",";
    }
    out << "}";
    return out.str();
}

void ContentFolderBuilder::WriteMap(const std::string& fileName, bool withTotal) const
{
    std::ofstream(m_folder / fileName, std::ios::binary) << MapText(withTotal);
}
}
