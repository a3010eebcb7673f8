#include "archive/ZipExtract.h"

#include "archive/ExtractLeftovers.h"
#include "archive/ZipReader.h"
#include "os/Process.h"
#include "os/RemoveTree.h"
#include "os/ReplacingFile.h"
#include "os/SafePath.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace archive
{
namespace fs = std::filesystem;

namespace
{
constexpr unsigned kMadeOnUnix = 3;

struct Entry
{
    const ZipDirectoryEntry* stored;
    std::string name;
    bool isFolder = false;
    unsigned mode = 0; // permission bits to install when the archive was made on Unix, else 0
    fs::path destination;
};

// The bytes of the archive that one entry stands on: its local header and its
// packed data.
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

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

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

// The permission bits to install for the bits an entry made on Unix holds:
// masked as this process masks the files it makes, an executable staying
// executable for its owner.
unsigned InstalledMode(unsigned archived, mode_t mask)
{
    return (archived & ~static_cast<unsigned>(mask)) | (archived & S_IXUSR);
}

// The entries in archive order, a name named twice only at its last place.
ZipResult ReadDirectory(const ZipReader& reader, mode_t mask, const ZipLimits& limits, std::vector<Entry>& entries)
{
    std::map<std::string, std::size_t> seen;
    std::vector<Span> spans;
    for (const auto& stored : reader.Entries())
    {
        const std::string& name = stored.name;
        // A zero byte inside the name would cut it short on the way to the
        // file system, and two entries would then share one file.
        if (!os::IsSafeRelativeName(name, os::NameSource::Remote))
            return Fail(ZipFailure::RefusedName, name, "refused entry name \"" + name + "\"");
        if (limits.refuseName)
            if (const std::string reason = limits.refuseName(name); !reason.empty())
                return Fail(ZipFailure::RefusedName, name, "refused entry \"" + name + "\": " + reason);
        Entry entry{&stored, name, name.ends_with('/'), 0, {}};
        // Checked before anything is written; a folder's data is never read.
        if (auto result = entry.isFolder ? ZipResult{} : ZipReader::CheckUnpackable(stored); !result)
            return result;
        spans.push_back({stored.localHeader, stored.data + stored.packedSize, name});
        if ((stored.madeBy >> 8) == kMadeOnUnix)
        {
            const auto unixMode = static_cast<unsigned>(stored.externalAttributes >> 16);
            if ((unixMode & S_IFMT) == S_IFLNK)
                return Fail(ZipFailure::RefusedName, name, "refused entry \"" + name + "\": it is a link");
            entry.mode = InstalledMode(unixMode & 0777, mask);
        }
        if (auto earlier = seen.find(name); earlier != seen.end())
            entries[earlier->second].name.clear(); // dropped below
        seen[name] = entries.size();
        entries.push_back(std::move(entry));
    }
    std::erase_if(entries, [](const Entry& entry) { return entry.name.empty(); });
    return RefuseSharedBytes(spans);
}

// A name cannot be a file and a folder at once: an archive holding both is
// refused before anything is written, naming the file.
ZipResult RefuseFilesWhereFoldersAre(const std::vector<Entry>& entries)
{
    std::set<std::string_view> folders;
    for (const auto& entry : entries)
    {
        const std::string_view name(entry.name);
        for (auto slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1))
            folders.insert(name.substr(0, slash));
    }
    for (const auto& entry : entries)
        if (!entry.isFolder && folders.contains(entry.name))
            return Fail(ZipFailure::LeadsOutside, entry.name,
                "refused entry \"" + entry.name + "\": the archive holds a folder of that name too");
    return {};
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
        if (entry.stored->size > limits.maxUnpackedBytes - total)
            return Fail(ZipFailure::TooLarge, entry.name,
                "refused archive: its files would unpack to more than " + std::to_string(limits.maxUnpackedBytes) +
                    " bytes");
        total += entry.stored->size;
    }
    return {};
}

// True when the nearest part of `folder` that exists is a folder, so that
// what is missing of it can be made.
bool CanBeFolder(const fs::path& folder)
{
    std::error_code error;
    for (fs::path at = folder;; at = at.parent_path())
    {
        const auto status = fs::symlink_status(at, error);
        if (status.type() != fs::file_type::not_found || at == at.parent_path())
            return fs::is_directory(status);
    }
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
        if (!CanBeFolder(*folder))
            return Fail(ZipFailure::LeadsOutside, entry.name,
                "refused entry \"" + entry.name + "\": a file of the target stands where its folder must be");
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

// Writes the entry's data to `path`, checked against its size and its CRC.
ZipResult UnpackEntry(const ZipReader& reader, const Entry& entry, const fs::path& path)
{
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "wbx"));
    if (!out)
        return Fail(ZipFailure::WriteFailed, entry.name, "cannot create " + path.string());
    if (auto result = reader.Unpack(*entry.stored, out.get()); !result)
        return result;
    if (std::fclose(out.release()) != 0)
        return Fail(ZipFailure::WriteFailed, entry.name, "cannot write " + path.string());
    if (entry.mode != 0)
    {
        std::error_code error;
        fs::permissions(path, static_cast<fs::perms>(entry.mode), error);
    }
    return {};
}

ZipResult UnpackToStaging(const ZipReader& reader, const std::vector<Entry>& entries, const fs::path& staging)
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
        if (auto result = UnpackEntry(reader, entry, staged); !result)
            return result;
    }
    return {};
}

// The folders that extractions of this process made and are still running
// with, which no other extraction has used. Unpacks into one folder run side
// by side (the content sync's, the scripts'): a folder that one of them made
// may be what another puts its files or its own folder entry in. An undo
// removes only a folder still listed as its own; one that another
// extraction used stays, even empty, for that one may be about to fill it.
class MadeFolders
{
public:
    static MadeFolders& Instance()
    {
        // Never destroyed: extractions may run on pool threads while the
        // process ends.
        static MadeFolders& folders = *new MadeFolders;
        return folders;
    }

    std::mutex& Mutex() { return m_mutex; }

    // Under Mutex(): `folder`, which `maker` made.
    void Add(const fs::path& folder, const void* maker) { m_makers[folder] = maker; }
    // Under Mutex(): another extraction than the maker uses `folder`.
    void Share(const fs::path& folder, const void* user)
    {
        if (auto found = m_makers.find(folder); found != m_makers.end() && found->second != user)
            m_makers.erase(found);
    }
    // Under Mutex(): whether `folder` is still the maker's alone; forgets it either way.
    bool TakeBack(const fs::path& folder, const void* maker)
    {
        auto found = m_makers.find(folder);
        if (found == m_makers.end() || found->second != maker)
            return false;
        m_makers.erase(found);
        return true;
    }

private:
    MadeFolders() = default;

    std::mutex m_mutex;
    std::map<fs::path, const void*> m_makers;
};

// Moves the files into the target, undoing every step should one fail.
class Commit
{
public:
    Commit() = default;
    Commit(const Commit&) = delete;
    Commit& operator=(const Commit&) = delete;

    ~Commit()
    {
        if (m_done)
        {
            std::error_code error;
            for (const auto& step : m_replaced)
                if (!step.backup.empty())
                    fs::remove(step.backup, error);
        }
        else
            Undo();
        ForgetFolders();
    }

    // Makes `folder` with whatever is missing above it. A folder that exists
    // by the time it is made, another extraction having made it meanwhile,
    // is as good, and not this extraction's own.
    bool MakeFolders(const fs::path& folder)
    {
        // Made or found before: no other extraction removes it since.
        if (m_ready.contains(folder))
            return true;
        auto& made = MadeFolders::Instance();
        std::lock_guard lock(made.Mutex());
        std::vector<fs::path> missing;
        std::error_code error;
        for (fs::path at = folder; !at.empty() && !fs::exists(fs::symlink_status(at, error)); at = at.parent_path())
            missing.push_back(at);
        for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        {
            if (fs::create_directory(*it, error))
            {
                made.Add(*it, this);
                m_madeFolders.push_back(*it);
            }
            else if (error)
                return false;
        }
        if (!fs::is_directory(folder, error))
            return false;
        made.Share(folder, this);
        m_ready.insert(folder);
        return true;
    }

    // Puts the staged file at `destination`: written beside it and renamed in.
    bool Place(const fs::path& staged, const fs::path& destination)
    {
        fs::path beside = os::TemporaryBeside(destination, kNewPieceSuffix);
        std::error_code error;
        // A staging folder of the caller's may lie on another file system.
        if (::rename(staged.c_str(), beside.c_str()) != 0 && os::CopyBeside(staged, destination, kNewPieceSuffix, beside) != 0)
            return false;
        Step step{destination, {}};
        bool linked = false;
        if (fs::exists(fs::symlink_status(destination, error)))
        {
            // The old file stays reachable under a second name until the end;
            // where the file system has no hard links it steps aside instead.
            step.backup = os::TemporaryBeside(destination, kOldPieceSuffix);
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
    }

    // The folders this extraction made go after a failure, deepest first,
    // unless another extraction has used them meanwhile; either way no other
    // extraction is told of them any longer.
    void ForgetFolders()
    {
        auto& made = MadeFolders::Instance();
        std::lock_guard lock(made.Mutex());
        std::error_code error;
        for (auto it = m_madeFolders.rbegin(); it != m_madeFolders.rend(); ++it)
            if (made.TakeBack(*it, this) && !m_done)
                fs::remove(*it, error); // only when empty
    }

    std::vector<Step> m_replaced;
    std::vector<fs::path> m_madeFolders;
    std::set<fs::path> m_ready; // folders made or found, that stay while this extraction runs
    bool m_done = false;
};

ZipResult MoveIntoTarget(Commit& commit, const std::vector<Entry>& entries, const fs::path& staging)
{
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

// A hidden folder inside the target, removed with its content, so that only
// the target itself need be writable. Its name is no entry's first segment.
class TemporaryStaging
{
public:
    TemporaryStaging(const fs::path& target, const std::vector<Entry>& entries)
    {
        // One that a killed run left behind.
        os::RemoveLeftovers(target / kStagingName, kStagingSuffix);
        std::set<std::string_view> taken;
        for (const auto& entry : entries)
            taken.insert(std::string_view(entry.name).substr(0, entry.name.find('/')));
        for (;;)
        {
            const std::string name = os::TemporaryName(kStagingName, kStagingSuffix);
            if (taken.contains(name))
                continue;
            m_path = target / name;
            if (::mkdir(m_path.c_str(), 0700) == 0)
                return;
            if (errno != EEXIST)
                break;
        }
        m_path.clear();
    }
    ~TemporaryStaging()
    {
        if (!m_path.empty())
            os::RemoveTree(m_path);
    }
    TemporaryStaging(const TemporaryStaging&) = delete;
    TemporaryStaging& operator=(const TemporaryStaging&) = delete;

    const fs::path& Path() const { return m_path; }

private:
    static constexpr const char* kStagingName = "unzip";

    fs::path m_path;
};

ZipResult Extract(const std::string& archivePath, const std::string& target, const std::string& staging,
    const ZipLimits& limits, bool makeTarget)
{
    ZipReader reader;
    if (auto result = reader.Open(archivePath); !result)
        return result;
    std::vector<Entry> entries;
    // Group and others lose write where the mask cannot be read.
    if (auto result = ReadDirectory(reader, os::GetFileCreationMask().value_or(022), limits, entries); !result)
        return result;
    if (auto result = RefuseFilesWhereFoldersAre(entries); !result)
        return result;
    if (auto result = CheckDeclaredTotal(entries, limits); !result)
        return result;
    std::error_code error;
    // Named as the entries' places are: links resolved.
    std::optional<fs::path> realTarget;
    if (makeTarget)
        realTarget = os::ResolveInside(target, {});
    if (makeTarget ? !realTarget || !CanBeFolder(*realTarget) : !fs::is_directory(target, error))
        return Fail(ZipFailure::WriteFailed, {}, (makeTarget ? "cannot make the folder " : "no folder ") + target);
    if (auto result = PlaceEntries(target, entries); !result)
        return result;
    // Before the staging folder, which goes first, so that a target made
    // here is empty again when a failure takes it back.
    Commit commit;
    if (makeTarget && !commit.MakeFolders(*realTarget))
        return Fail(ZipFailure::WriteFailed, {}, "cannot make the folder " + target);

    std::optional<TemporaryStaging> temporary;
    fs::path stagingFolder = staging;
    if (stagingFolder.empty())
    {
        temporary.emplace(fs::canonical(target, error), entries);
        stagingFolder = temporary->Path();
        if (stagingFolder.empty())
            return Fail(ZipFailure::WriteFailed, {}, "cannot make a folder inside " + target);
    }
    if (auto result = UnpackToStaging(reader, entries, stagingFolder); !result)
        return result;
    return MoveIntoTarget(commit, entries, stagingFolder);
}
}

ZipResult ExtractZip(
    const std::string& archivePath, const std::string& target, const std::string& staging, const ZipLimits& limits)
{
    return Extract(archivePath, target, staging, limits, false);
}

ZipResult ExtractZipMakingTarget(const std::string& archivePath, const std::string& target, const ZipLimits& limits)
{
    return Extract(archivePath, target, {}, limits, true);
}
}
