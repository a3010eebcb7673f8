// Packs a folder into a ".zip" patch archive: every file and sub-folder under
// it, named by its path relative to the folder with "/" separators, in name
// order (a folder before what it holds), so the same folder gives the same
// entries. Entries carry their Unix permission bits, so a program in a patch
// stays executable. A link is refused, as the updater's extraction refuses
// one: what it points at may lie outside the folder.
//
//   pack_zip <folder> <archive>
//
// The archive is written beside its final name and renamed into place, so a
// failed run leaves no half-written archive.

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

struct LinkRefused
{
    fs::path path;
};

struct Entry
{
    std::string name; // relative, "/" separated; a folder's name ends in "/"
    fs::path path;
    bool isFolder = false;
};

std::vector<Entry> CollectEntries(const fs::path& folder)
{
    std::vector<Entry> entries;
    for (const auto& item : fs::recursive_directory_iterator(folder))
    {
        const std::string name = item.path().lexically_relative(folder).generic_string();
        if (item.is_symlink())
            throw LinkRefused(item.path());
        if (item.is_directory())
            entries.push_back({name + "/", item.path(), true});
        else if (item.is_regular_file())
            entries.push_back({name, item.path(), false});
    }
    // "a/" sorts before "a/b".
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

bool AddEntry(zipFile zip, const Entry& entry)
{
    struct stat status
    {};
    if (::stat(entry.path.c_str(), &status) != 0)
        return false;
    std::ifstream in;
    if (!entry.isFolder)
    {
        in.open(entry.path, std::ios::binary);
        if (!in)
            return false;
    }
    zip_fileinfo info{};
    info.external_fa = static_cast<uLong>(status.st_mode) << 16;
    constexpr uLong kMadeOnUnix = 3 << 8 | 20;
    const int large = status.st_size >= 0xffffffffL ? 1 : 0;
    if (zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
            Z_BEST_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeOnUnix, 0,
            large) != ZIP_OK)
        return false;
    std::vector<char> block(64 * 1024);
    bool written = true;
    while (written && !entry.isFolder && in.read(block.data(), static_cast<std::streamsize>(block.size())).gcount() > 0)
        written = zipWriteInFileInZip(zip, block.data(), static_cast<unsigned>(in.gcount())) == ZIP_OK;
    written = written && (entry.isFolder || in.eof());
    return zipCloseFileInZip(zip) == ZIP_OK && written;
}
}

int main(int argc, char** argv)
{
    constexpr const char* kUsage = "usage: pack_zip <folder> <archive>\n";
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))
    {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 3)
    {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const fs::path folder = argv[1];
    const fs::path archive = argv[2];
    std::error_code error;
    if (!fs::is_directory(folder, error))
    {
        std::fprintf(stderr, "pack_zip: %s is not a folder\n", folder.c_str());
        return 1;
    }

    std::vector<Entry> entries;
    try
    {
        entries = CollectEntries(folder);
    }
    catch (const fs::filesystem_error& e)
    {
        std::fprintf(stderr, "pack_zip: cannot list %s: %s\n", folder.c_str(), e.what());
        return 1;
    }
    catch (const LinkRefused& link)
    {
        std::fprintf(stderr, "pack_zip: refused %s: it is a link, which a patch cannot carry\n", link.path.c_str());
        return 1;
    }

    const fs::path partial = archive.string() + ".partial";
    zipFile zip = zipOpen64(partial.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
    {
        std::fprintf(stderr, "pack_zip: cannot create %s\n", partial.c_str());
        return 1;
    }
    const Entry* failed = nullptr;
    for (const auto& entry : entries)
    {
        if (!AddEntry(zip, entry))
        {
            failed = &entry;
            break;
        }
    }
    const bool closed = zipClose(zip, nullptr) == ZIP_OK;
    if (!failed && closed)
        fs::rename(partial, archive, error);
    if (failed || !closed || error)
    {
        fs::remove(partial, error);
        std::fprintf(stderr, "pack_zip: cannot write %s\n", failed ? failed->path.c_str() : archive.c_str());
        return 1;
    }
    return 0;
}
