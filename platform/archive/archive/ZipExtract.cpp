#include "archive/ZipExtract.h"

#include "os/SafePath.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace archive
{
namespace fs = std::filesystem;

namespace
{
constexpr std::size_t kBlockSize = 64 * 1024;
constexpr unsigned kMadeOnUnix = 3;

struct Entry
{
    std::string name;
    bool isFolder = false;
    unsigned mode = 0; // permission bits when the archive was made on Unix, else 0
    std::uint64_t declaredSize = 0;
    unz64_file_pos position{};
    fs::path destination;
};

// The bytes of the archive that one entry stands on: its local header (as far
// as its fixed part and name reach) and its compressed data.
struct Span
{
    std::uint64_t begin;
    std::uint64_t end;
    std::string name;
};

ZipResult Fail(ZipFailure failure, std::string entry, std::string message)
{
    return ZipResult{failure, std::move(entry), std::move(message)};
}

struct ArchiveCloser
{
    void operator()(void* archive) const { unzClose(archive); }
};

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Where the current entry's bytes lie; opened raw, so nothing is inflated.
std::optional<Span> SpanOfCurrent(unzFile archive, const unz_file_info64& info, const std::string& name)
{
    constexpr std::uint64_t kLocalHeaderSize = 30;
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(archive, &method, &level, 1) != UNZ_OK)
        return std::nullopt;
    const std::uint64_t data = unzGetCurrentFileZStreamPos64(archive);
    unzCloseCurrentFile(archive);
    const std::uint64_t header = kLocalHeaderSize + info.size_filename;
    if (data < header || info.compressed_size > UINT64_MAX - data)
        return std::nullopt;
    return Span{data - header, data + info.compressed_size, name};
}

// Entries of a well-made archive stand on bytes of their own. Listing one
// stream many times makes a few kilobytes unpack to any size.
ZipResult RefuseSharedBytes(std::vector<Span>& spans)
{
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].begin < spans[i - 1].end)
            return Fail(ZipFailure::Unreadable, spans[i].name,
                "refused archive: entries \"" + spans[i - 1].name + "\" and \"" + spans[i].name +
                    "\" share their data");
    return {};
}

// The entries in archive order, a name named twice only at its last place.
ZipResult ReadDirectory(unzFile archive, std::vector<Entry>& entries)
{
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(archive, &global) != UNZ_OK)
        return Fail(ZipFailure::Unreadable, {}, "unreadable archive directory");
    std::map<std::string, std::size_t> seen;
    std::vector<Span> spans;
    for (ZPOS64_T index = 0; index < global.number_entry; ++index)
    {
        if ((index == 0 ? unzGoToFirstFile(archive) : unzGoToNextFile(archive)) != UNZ_OK)
            return Fail(ZipFailure::Unreadable, {}, "unreadable archive directory");
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return Fail(ZipFailure::Unreadable, {}, "unreadable archive entry");
        // One byte more than the name, for the terminator minizip writes.
        std::string name(info.size_filename + 1, '\0');
        if (unzGetCurrentFileInfo64(
                archive, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0) != UNZ_OK)
            return Fail(ZipFailure::Unreadable, {}, "unreadable archive entry");
        name.resize(info.size_filename);
        // A zero byte inside the name would cut it short on the way to the
        // file system, and two entries would then share one file.
        if (!os::IsSafeRelativeName(name, os::NameSource::Remote))
            return Fail(ZipFailure::RefusedName, name, "refused entry name \"" + name + "\"");
        Entry entry{name, name.ends_with('/'), 0, info.uncompressed_size, {}, {}};
        if (unzGetFilePos64(archive, &entry.position) != UNZ_OK)
            return Fail(ZipFailure::Unreadable, name, "unreadable archive entry");
        auto span = SpanOfCurrent(archive, info, name);
        if (!span)
            return Fail(ZipFailure::Unreadable, name, "unreadable archive entry \"" + name + "\"");
        spans.push_back(std::move(*span));
        if ((info.version >> 8) == kMadeOnUnix)
        {
            const auto unixMode = static_cast<unsigned>(info.external_fa >> 16);
            if ((unixMode & S_IFMT) == S_IFLNK)
                return Fail(ZipFailure::RefusedName, name, "refused entry \"" + name + "\": it is a link");
            entry.mode = unixMode & 0777;
        }
        if (auto earlier = seen.find(name); earlier != seen.end())
            entries[earlier->second].name.clear(); // dropped below
        seen[name] = entries.size();
        entries.push_back(std::move(entry));
    }
    std::erase_if(entries, [](const Entry& entry) { return entry.name.empty(); });
    return RefuseSharedBytes(spans);
}

// Refuses, before anything is unpacked, an archive whose files declare more
// than the caller allows.
ZipResult CheckDeclaredTotal(const std::vector<Entry>& entries, const ZipLimits& limits)
{
    std::uint64_t total = 0;
    for (const auto& entry : entries)
    {
        if (entry.isFolder)
            continue;
        if (entry.declaredSize > limits.maxUnpackedBytes - total)
            return Fail(ZipFailure::TooLarge, entry.name,
                "refused archive: its files would unpack to more than " + std::to_string(limits.maxUnpackedBytes) +
                    " bytes");
        total += entry.declaredSize;
    }
    return {};
}

// Where each entry goes in the target, checked before anything is written there.
ZipResult PlaceEntries(const fs::path& target, std::vector<Entry>& entries)
{
    for (auto& entry : entries)
    {
        const fs::path relative(entry.isFolder ? entry.name.substr(0, entry.name.size() - 1) : entry.name);
        // A file's own name is not followed: renaming over a link replaces the link.
        const auto folder = os::ResolveInside(target, entry.isFolder ? relative : relative.parent_path());
        if (!folder)
            return Fail(ZipFailure::LeadsOutside, entry.name,
                "refused entry \"" + entry.name + "\": it leads outside " + target.string());
        entry.destination = entry.isFolder ? *folder : *folder / relative.filename();
        std::error_code error;
        const auto status = fs::symlink_status(entry.destination, error);
        const bool clash = entry.isFolder ? fs::exists(status) && !fs::is_directory(entry.destination, error)
                                          : fs::is_directory(status);
        if (clash)
            return Fail(ZipFailure::LeadsOutside, entry.name,
                "refused entry \"" + entry.name + "\": a " + (entry.isFolder ? "file" : "folder") +
                    " of that name is in the way");
    }
    return {};
}

// Writes the current entry's data to `path`; the data is checked against its CRC.
ZipResult UnpackCurrentEntry(unzFile archive, const Entry& entry, const fs::path& path)
{
    if (unzOpenCurrentFile(archive) != UNZ_OK)
        return Fail(ZipFailure::Unreadable, entry.name, "cannot open the data of \"" + entry.name + "\"");
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "wbx"));
    if (!out)
    {
        unzCloseCurrentFile(archive);
        return Fail(ZipFailure::WriteFailed, entry.name, "cannot create " + path.string());
    }
    std::vector<char> block(kBlockSize);
    std::uint64_t written = 0;
    int got = 0;
    while ((got = unzReadCurrentFile(archive, block.data(), static_cast<unsigned>(block.size()))) > 0)
    {
        // minizip stops at the declared size itself; this keeps the bound
        // whatever the library does.
        if (static_cast<std::uint64_t>(got) > entry.declaredSize - written)
        {
            unzCloseCurrentFile(archive);
            return Fail(ZipFailure::TooLarge, entry.name,
                "\"" + entry.name + "\" unpacks to more than the " + std::to_string(entry.declaredSize) +
                    " bytes it declares");
        }
        written += static_cast<std::uint64_t>(got);
        if (std::fwrite(block.data(), 1, static_cast<std::size_t>(got), out.get()) != static_cast<std::size_t>(got))
        {
            unzCloseCurrentFile(archive);
            return Fail(ZipFailure::WriteFailed, entry.name, "cannot write " + path.string());
        }
    }
    const int closed = unzCloseCurrentFile(archive);
    if (got < 0 || closed != UNZ_OK)
        return Fail(ZipFailure::Unreadable, entry.name, "damaged data in \"" + entry.name + "\"");
    if (std::fclose(out.release()) != 0)
        return Fail(ZipFailure::WriteFailed, entry.name, "cannot write " + path.string());
    if (entry.mode != 0)
    {
        std::error_code error;
        fs::permissions(path, static_cast<fs::perms>(entry.mode), error);
    }
    return {};
}

ZipResult UnpackToStaging(unzFile archive, const std::vector<Entry>& entries, const fs::path& staging)
{
    for (const auto& entry : entries)
    {
        const fs::path staged = staging / entry.name;
        std::error_code error;
        fs::create_directories(entry.isFolder ? staged : staged.parent_path(), error);
        if (error)
            return Fail(ZipFailure::WriteFailed, entry.name, "cannot make a folder for \"" + entry.name + "\"");
        if (entry.isFolder)
            continue;
        if (unzGoToFilePos64(archive, &entry.position) != UNZ_OK)
            return Fail(ZipFailure::Unreadable, entry.name, "unreadable archive entry \"" + entry.name + "\"");
        if (auto result = UnpackCurrentEntry(archive, entry, staged); !result)
            return result;
    }
    return {};
}

// A hidden name beside `path` that nothing else uses.
fs::path UniqueBeside(const fs::path& path, const char* purpose)
{
    // Archives may be extracted on several threads at once.
    static std::atomic<unsigned> counter{0};
    for (;;)
    {
        fs::path candidate = path.parent_path() / ("." + path.filename().string() + "." + purpose +
                                                      std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::error_code error;
        if (!fs::exists(fs::symlink_status(candidate, error)))
            return candidate;
    }
}

// Copies `from` to `to` (a new file) with the same permission bits.
bool CopyFile(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    return fs::copy_file(from, to, fs::copy_options::none, error) && !error;
}

// Moves the files into the target, undoing every step should one fail.
class Commit
{
public:
    ~Commit()
    {
        if (m_done)
        {
            std::error_code error;
            for (const auto& step : m_replaced)
                if (!step.backup.empty())
                    fs::remove(step.backup, error);
            return;
        }
        Undo();
    }

    bool MakeFolders(const fs::path& folder)
    {
        std::vector<fs::path> missing;
        std::error_code error;
        for (fs::path at = folder; !at.empty() && !fs::exists(fs::symlink_status(at, error)); at = at.parent_path())
            missing.push_back(at);
        for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        {
            if (!fs::create_directory(*it, error) || error)
                return false;
            m_madeFolders.push_back(*it);
        }
        return fs::is_directory(folder, error);
    }

    // Puts the staged file at `destination`: written beside it and renamed in.
    bool Place(const fs::path& staged, const fs::path& destination)
    {
        const fs::path beside = UniqueBeside(destination, "new");
        std::error_code error;
        fs::rename(staged, beside, error);
        if (error && !CopyFile(staged, beside))
        {
            fs::remove(beside, error);
            return false;
        }
        Step step{destination, {}};
        bool linked = false;
        if (fs::exists(fs::symlink_status(destination, error)))
        {
            // The old file stays reachable under a second name until the end;
            // where the file system has no hard links it steps aside instead.
            step.backup = UniqueBeside(destination, "old");
            linked = ::link(destination.c_str(), step.backup.c_str()) == 0;
            if (!linked && ::rename(destination.c_str(), step.backup.c_str()) != 0)
            {
                fs::remove(beside, error);
                return false;
            }
        }
        if (::rename(beside.c_str(), destination.c_str()) != 0)
        {
            fs::remove(beside, error);
            if (linked)
                fs::remove(step.backup, error);
            else if (!step.backup.empty())
                fs::rename(step.backup, destination, error);
            return false;
        }
        m_replaced.push_back(std::move(step));
        return true;
    }

    void Finish() { m_done = true; }

private:
    struct Step
    {
        fs::path destination;
        fs::path backup; // empty when there was no file before
    };

    void Undo()
    {
        std::error_code error;
        for (auto it = m_replaced.rbegin(); it != m_replaced.rend(); ++it)
        {
            if (it->backup.empty())
                fs::remove(it->destination, error);
            else
                fs::rename(it->backup, it->destination, error);
        }
        for (auto it = m_madeFolders.rbegin(); it != m_madeFolders.rend(); ++it)
            fs::remove(*it, error);
    }

    std::vector<Step> m_replaced;
    std::vector<fs::path> m_madeFolders;
    bool m_done = false;
};

ZipResult MoveIntoTarget(const std::vector<Entry>& entries, const fs::path& staging)
{
    Commit commit;
    for (const auto& entry : entries)
    {
        if (!commit.MakeFolders(entry.isFolder ? entry.destination : entry.destination.parent_path()))
            return Fail(ZipFailure::WriteFailed, entry.name, "cannot make the folder of \"" + entry.name + "\"");
        if (!entry.isFolder && !commit.Place(staging / entry.name, entry.destination))
            return Fail(ZipFailure::WriteFailed, entry.name, "cannot move \"" + entry.name + "\" into place");
    }
    commit.Finish();
    return {};
}

// A temporary folder beside the target, removed with its content.
class TemporaryStaging
{
public:
    explicit TemporaryStaging(const fs::path& target)
    {
        std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".unzip-XXXXXX")).string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TemporaryStaging()
    {
        std::error_code error;
        if (!m_path.empty())
            fs::remove_all(m_path, error);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};
}

ZipResult ExtractZip(
    const std::string& archivePath, const std::string& target, const std::string& staging, const ZipLimits& limits)
{
    std::unique_ptr<void, ArchiveCloser> archive(unzOpen64(archivePath.c_str()));
    if (!archive)
        return Fail(ZipFailure::Unreadable, {}, "not a readable zip archive");
    std::vector<Entry> entries;
    if (auto result = ReadDirectory(archive.get(), entries); !result)
        return result;
    if (auto result = CheckDeclaredTotal(entries, limits); !result)
        return result;
    std::error_code error;
    if (!fs::is_directory(target, error))
        return Fail(ZipFailure::WriteFailed, {}, "no folder " + target);
    if (auto result = PlaceEntries(target, entries); !result)
        return result;

    std::optional<TemporaryStaging> temporary;
    fs::path stagingFolder = staging;
    if (stagingFolder.empty())
    {
        // Beside the target's real place, so the moves stay on one file system.
        temporary.emplace(fs::canonical(target, error));
        stagingFolder = temporary->Path();
        if (stagingFolder.empty())
            return Fail(ZipFailure::WriteFailed, {}, "cannot make a folder beside " + target);
    }
    if (auto result = UnpackToStaging(archive.get(), entries, stagingFolder); !result)
        return result;
    return MoveIntoTarget(entries, stagingFolder);
}
}
