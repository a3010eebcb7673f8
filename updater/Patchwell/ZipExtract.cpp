#include "Patchwell/ZipExtract.h"

#include "Patchwell/FileOperations.h"
#include "Patchwell/SafePath.h"

#include <unzip.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace Patchwell
{
namespace fs = std::filesystem;

namespace
{
constexpr std::size_t kBlockSize = 8192;
constexpr unsigned kMadeOnUnix = 3;

struct Entry
{
    bool isFolder = false;
    unsigned mode = 0;  // permission bits when the archive was made on Unix, else 0
};

// By name: an entry that occurs twice is unpacked twice, and the later one stays.
using Entries = std::map<std::string, Entry>;

struct ArchiveCloser
{
    void operator()(void* archive) const { unzClose(archive); }
};

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Writes the current entry's data to `path`; false with the reason on failure.
bool UnpackCurrentEntry(unzFile archive, const fs::path& path, std::string& error)
{
    if (unzOpenCurrentFile(archive) != UNZ_OK)
    {
        error = "cannot open the entry's data";
        return false;
    }
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "wb"));
    if (!out)
    {
        unzCloseCurrentFile(archive);
        error = "cannot create " + path.string();
        return false;
    }
    std::vector<char> block(kBlockSize);
    int got = 0;
    while ((got = unzReadCurrentFile(archive, block.data(), static_cast<unsigned>(block.size()))) > 0)
    {
        if (std::fwrite(block.data(), 1, static_cast<std::size_t>(got), out.get()) != static_cast<std::size_t>(got))
        {
            unzCloseCurrentFile(archive);
            error = "cannot write " + path.string();
            return false;
        }
    }
    // Closing checks the data against its CRC.
    const int closed = unzCloseCurrentFile(archive);
    if (got < 0 || closed != UNZ_OK)
    {
        error = "damaged entry data";
        return false;
    }
    if (std::fclose(out.release()) != 0)
    {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

bool UnpackToStaging(const std::string& archivePath, const fs::path& staging, Entries& entries,
                     std::string& error)
{
    std::unique_ptr<void, ArchiveCloser> archive(unzOpen64(archivePath.c_str()));
    if (!archive)
    {
        error = "not a readable zip archive";
        return false;
    }
    unz_global_info64 global {};
    if (unzGetGlobalInfo64(archive.get(), &global) != UNZ_OK)
    {
        error = "unreadable archive directory";
        return false;
    }
    for (ZPOS64_T index = 0; index < global.number_entry; ++index)
    {
        if (index > 0 && unzGoToNextFile(archive.get()) != UNZ_OK)
        {
            error = "unreadable archive directory";
            return false;
        }
        unz_file_info64 info {};
        if (unzGetCurrentFileInfo64(archive.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        {
            error = "unreadable archive entry";
            return false;
        }
        std::string name(info.size_filename, '\0');
        if (unzGetCurrentFileInfo64(archive.get(), &info, name.data(), static_cast<uLong>(name.size() + 1), nullptr,
                                    0, nullptr, 0) != UNZ_OK)
        {
            error = "unreadable archive entry";
            return false;
        }
        if (!IsSafeRelativeName(name))
        {
            error = "refused entry name \"" + name + "\"";
            return false;
        }
        Entry entry {name.ends_with('/'), 0};
        if ((info.version >> 8) == kMadeOnUnix)
            entry.mode = static_cast<unsigned>(info.external_fa >> 16) & 0777;
        const fs::path staged = staging / name;
        std::error_code folderError;
        fs::create_directories(entry.isFolder ? staged : staged.parent_path(), folderError);
        if (folderError)
        {
            error = "cannot create a folder for \"" + name + "\"";
            return false;
        }
        if (!entry.isFolder)
        {
            if (!UnpackCurrentEntry(archive.get(), staged, error))
            {
                error = "\"" + name + "\": " + error;
                return false;
            }
            if (entry.mode != 0)
                fs::permissions(staged, static_cast<fs::perms>(entry.mode), folderError);
        }
        entries[name] = entry;
    }
    return true;
}
}

bool ExtractZipToFolder(const std::string& archivePath, const std::string& staging, const std::string& target,
                        std::string& error)
{
    Entries entries;
    if (!UnpackToStaging(archivePath, staging, entries, error))
        return false;

    // Every entry must land inside the target before any of them is moved.
    for (const auto& [name, entry] : entries)
    {
        const fs::path relative(name);
        const fs::path checked = entry.isFolder ? relative : relative.parent_path();
        if (!checked.empty() && !ResolvesInside(target, checked))
        {
            error = "refused entry \"" + name + "\": it leads outside " + target;
            return false;
        }
    }
    for (const auto& [name, entry] : entries)
    {
        const fs::path destination = fs::path(target) / name;
        std::error_code folderError;
        fs::create_directories(entry.isFolder ? destination : destination.parent_path(), folderError);
        if (folderError)
        {
            error = "cannot create the folder of \"" + name + "\"";
            return false;
        }
        if (entry.isFolder)
            continue;
        if (const int code = ReplaceFile((fs::path(staging) / name).string(), destination.string()))
        {
            error = "cannot move \"" + name + "\" into place, code = " + std::to_string(code);
            return false;
        }
    }
    return true;
}
}
