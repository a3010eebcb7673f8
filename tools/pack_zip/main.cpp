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
// failed or interrupted run (SIGINT, SIGTERM, SIGHUP) leaves no half-written
// archive. Every error names the system's reason.

#include "os/ReplacingFile.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

volatile std::sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int signal)
{
    g_stopSignal = signal;
}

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

std::string Reason(int error)
{
    return error ? std::strerror(error) : "the zip library failed";
}

// Adds one entry to the archive being written as `archive`; nullopt when it
// was added, else the line that says why not. A stop signal ends it between two blocks.
std::optional<std::string> AddEntry(zipFile zip, const Entry& entry, const fs::path& archive)
{
    const auto cannotRead = [&entry] { return "cannot read " + entry.path.string() + ": " + Reason(errno); };
    struct stat status
    {};
    if (::stat(entry.path.c_str(), &status) != 0)
        return cannotRead();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(nullptr, &std::fclose);
    if (!entry.isFolder)
    {
        in.reset(std::fopen(entry.path.c_str(), "rb"));
        if (!in)
            return cannotRead();
    }
    const auto cannotWrite = [&archive] { return "cannot write " + archive.string() + ": " + Reason(errno); };
    zip_fileinfo info{};
    info.external_fa = static_cast<uLong>(status.st_mode) << 16;
    constexpr uLong kMadeOnUnix = 3 << 8 | 20;
    const int large = status.st_size >= 0xffffffffL ? 1 : 0;
    errno = 0;
    if (zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
            Z_BEST_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeOnUnix, 0,
            large) != ZIP_OK)
        return cannotWrite();
    std::vector<char> block(64 * 1024);
    while (in && !g_stopSignal)
    {
        errno = 0;
        const std::size_t count = std::fread(block.data(), 1, block.size(), in.get());
        if (count < block.size() && std::ferror(in.get()))
            return cannotRead();
        errno = 0;
        if (count > 0 && zipWriteInFileInZip(zip, block.data(), static_cast<unsigned>(count)) != ZIP_OK)
            return cannotWrite();
        if (count < block.size())
            break;
    }
    errno = 0;
    if (zipCloseFileInZip(zip) != ZIP_OK)
        return cannotWrite();
    return std::nullopt;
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
        std::fprintf(stderr, "pack_zip: %s is not a folder%s\n", folder.c_str(),
            error ? (": " + error.message()).c_str() : "");
        return 1;
    }

    std::vector<Entry> entries;
    try
    {
        entries = CollectEntries(folder);
    }
    catch (const fs::filesystem_error& e)
    {
        std::fprintf(stderr, "pack_zip: cannot list %s: %s\n", e.path1().c_str(), e.code().message().c_str());
        return 1;
    }
    catch (const LinkRefused& link)
    {
        std::fprintf(stderr, "pack_zip: refused %s: it is a link, which a patch cannot carry\n", link.path.c_str());
        return 1;
    }

    // Interrupted, the half-written archive goes: nothing but a whole one is left.
    struct sigaction action
    {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);

    // Written beside the archive under a temporary name, and renamed into place whole.
    const fs::path partial = os::TemporaryBeside(archive, ".partial");
    errno = 0;
    zipFile zip = zipOpen64(partial.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
    {
        std::fprintf(stderr, "pack_zip: cannot create %s: %s\n", archive.c_str(), Reason(errno).c_str());
        return 1;
    }
    std::optional<std::string> failure;
    for (const auto& entry : entries)
    {
        if (g_stopSignal)
            break;
        if ((failure = AddEntry(zip, entry, archive)))
            break;
    }
    errno = 0;
    if (zipClose(zip, nullptr) != ZIP_OK && !failure)
        failure = "cannot write " + archive.string() + ": " + Reason(errno);
    if (g_stopSignal)
        failure = "stopped: " + archive.string() + " is not written";
    if (!failure)
    {
        fs::rename(partial, archive, error);
        if (error)
            failure = "cannot put the written archive in place as " + archive.string() + ": " + error.message();
    }
    if (failure)
    {
        fs::remove(partial, error);
        std::fprintf(stderr, "pack_zip: %s\n", failure->c_str());
        return 1;
    }
    return 0;
}
