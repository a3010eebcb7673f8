#include "PatchwellFixtures.h"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace PatchwellTest
{
namespace fs = std::filesystem;

TempFolder::TempFolder()
{
    std::string pattern = (fs::temp_directory_path() / "patchwell-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = fs::canonical(pattern).string();
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

void WriteFile(const std::string& path, const std::string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Snapshot(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file())
            files.push_back(fs::relative(it->path(), folder).generic_string() + "=" + ReadFile(it->path()));
    std::sort(files.begin(), files.end());
    return files;
}

bool RecordingUi::HasStatus(const std::string& text) const
{
    return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
}

int FaultyFileOperations::Injected(const char* operation, const std::string& from, const std::string& to) const
{
    return m_fault ? m_fault(operation, from, to) : 0;
}

int FaultyFileOperations::Rename(const std::string& from, const std::string& to)
{
    if (const int code = Injected("rename", from, to))
        return code;
    return FileOperations::Rename(from, to);
}

int FaultyFileOperations::Move(const std::string& from, const std::string& to)
{
    if (const int code = Injected("move", from, to))
        return code;
    return FileOperations::Move(from, to);
}

int FaultyFileOperations::Delete(const std::string& path)
{
    if (const int code = Injected("delete", path, {}))
        return code;
    return FileOperations::Delete(path);
}

void MakeZip(const std::string& path, const std::vector<ZipEntry>& entries)
{
    zipFile archive = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!archive)
        throw std::runtime_error("cannot create " + path);
    for (const auto& entry : entries)
    {
        zip_fileinfo info {};
        constexpr unsigned long kMadeOnUnix = 3ul << 8 | 20;
        if (entry.mode != 0)
            info.external_fa = static_cast<uLong>(entry.mode | (entry.name.ends_with('/') ? 040000 : 0100000)) << 16;
        const int opened = zipOpenNewFileInZip4_64(archive, entry.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                                   nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                                   DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                                   entry.mode != 0 ? kMadeOnUnix : 20, 0, 0);
        if (opened != ZIP_OK ||
            zipWriteInFileInZip(archive, entry.content.data(), static_cast<unsigned>(entry.content.size())) != ZIP_OK ||
            zipCloseFileInZip(archive) != ZIP_OK)
            throw std::runtime_error("cannot add " + entry.name);
    }
    zipClose(archive, nullptr);
}

std::string MakeZipBytes(const std::vector<ZipEntry>& entries)
{
    TempFolder folder;
    MakeZip(folder / "archive.zip", entries);
    return ReadFile(folder / "archive.zip");
}
}
