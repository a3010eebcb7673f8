#include "archive/ZipExtract.h"

#include "archive/ExtractLeftovers.h"
#include "archive/ZipReader.h"
#include "os/Process.h"
#include "os/RemoveTree.h"
#include "os/ReplacingFile.h"
#include "os/SafePath.h"

#include <algorithm>
#include <cerrno>
#include <climits>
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
#include <utility>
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
    unsigned mode = 0;    // permission bits to install when the archive was made on Unix, else 0
    std::string folder;   // the folder it lands in below the target ("" for the target); a folder entry's own
    std::string leaf;     // a file's own name in that folder; empty for a folder entry
    bool program = false; // never missing at its name, and executable from the moment it takes it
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

// A name in a message: whole, in quotes, unprintable bytes escaped.
std::string Quoted(std::string_view name)
{
    return "\"" + os::PrintableName(name) + "\"";
}

std::string FolderPart(std::string_view name)
{
    const auto slash = name.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view() : name.substr(0, slash));
}

std::string LastPart(std::string_view name)
{
    const auto slash = name.rfind('/');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

std::function<void(const std::string&)>& PlacingHook(std::unique_lock<std::mutex>& lock)
{
    static std::mutex mutex;
    static std::function<void(const std::string&)> hook;
    lock = std::unique_lock(mutex);
    return hook;
}

// Entries of a well-made archive stand on bytes of their own. Listing one
// stream many times makes a few kilobytes unpack to any size.
ZipResult RefuseSharedBytes(std::vector<Span>& spans)
{
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].begin < spans[i - 1].end)
            return Fail(ZipFailure::Unreadable, spans[i].name,
                "refused archive: entries " + Quoted(spans[i - 1].name) + " and " + Quoted(spans[i].name) +
                    " share their data");
    return {};
}

// The permission bits to install for the bits an entry made on Unix holds:
// masked as this process masks the files it makes, an executable staying
// executable for its owner.
unsigned InstalledMode(unsigned archived, mode_t mask)
{
    return (archived & ~static_cast<unsigned>(mask)) | (archived & S_IXUSR);
}

// A stop asked of the extraction ends it before `entry` is looked at.
ZipResult StoppedBefore(const std::string& entry, const char* step)
{
    return Fail(ZipFailure::Stopped, entry, "stopped before " + Quoted(entry) + " was " + step);
}

bool StopAsked(const ZipLimits& limits)
{
    return limits.stopRequested && limits.stopRequested();
}

// The entries in archive order, a name named twice only at its last place.
// The caller's rules may look at the disk for each entry: a stop is read
// between two of them.
ZipResult ReadDirectory(const ZipReader& reader, mode_t mask, const ZipLimits& limits, std::vector<Entry>& entries)
{
    std::map<std::string, std::size_t> seen;
    std::vector<Span> spans;
    for (const auto& stored : reader.Entries())
    {
        const std::string& name = stored.name;
        if (StopAsked(limits))
            return StoppedBefore(name, "checked");
        // A zero byte inside the name would cut it short on the way to the
        // file system, and two entries would then share one file.
        if (const std::string why = os::WhyRefused(name, os::NameSource::Remote); !why.empty())
            return Fail(ZipFailure::RefusedName, name, "refused entry name " + Quoted(name) + ": " + why);
        // Folders are made one below the other: no deeper than a path the
        // system takes.
        if (name.size() >= PATH_MAX)
            return Fail(ZipFailure::RefusedName, name,
                "refused entry name " + Quoted(name.substr(0, 64)) + "...: it is longer than a path the system takes");
        if (limits.refuseName)
            if (const std::string reason = limits.refuseName(name); !reason.empty())
                return Fail(ZipFailure::RefusedName, name, "refused entry " + Quoted(name) + ": " + reason);
        Entry entry{&stored, name, name.ends_with('/'), 0, {}, {}, limits.isProgram && limits.isProgram(name)};
        const std::string_view bare = entry.isFolder ? std::string_view(name).substr(0, name.size() - 1) : name;
        entry.folder = entry.isFolder ? std::string(bare) : FolderPart(bare);
        entry.leaf = entry.isFolder ? std::string() : LastPart(bare);
        // Checked before anything is written; a folder's data is never read.
        if (auto result = entry.isFolder ? ZipResult{} : ZipReader::CheckUnpackable(stored); !result)
            return result;
        spans.push_back({stored.localHeader, stored.data + stored.packedSize, name});
        if ((stored.madeBy >> 8) == kMadeOnUnix)
        {
            const auto unixMode = static_cast<unsigned>(stored.externalAttributes >> 16);
            if ((unixMode & S_IFMT) == S_IFLNK)
                return Fail(ZipFailure::RefusedName, name, "refused entry " + Quoted(name) + ": it is a link");
            entry.mode = InstalledMode(unixMode & 0777, mask);
        }
        if (entry.program && !entry.isFolder)
            entry.mode = os::ProgramMode(entry.mode != 0 ? entry.mode : 0666 & ~static_cast<unsigned>(mask));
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
                "refused entry " + Quoted(entry.name) + ": the archive holds a folder of that name too");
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

// What stands at a name: what decides whether an entry may go there.
enum class Kind
{
    Folder,
    Missing,
    File,
    Link,
    Special, // a fifo, a socket or a device
    Unknown, // cannot be looked at
};

Kind KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return Kind::Folder;
    if (S_ISLNK(mode))
        return Kind::Link;
    return S_ISREG(mode) ? Kind::File : Kind::Special;
}

Kind KindAt(int folder, const std::string& name)
{
    struct stat status = {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Kind::Missing : Kind::Unknown;
    return KindOf(status.st_mode);
}

// A file entry replaces only a file, or a link (never followed): what else
// stands at its name fails the extraction. A folder moved aside would stay
// hidden, with everything in it.
bool FileMayReplace(Kind kind)
{
    return kind == Kind::File || kind == Kind::Link || kind == Kind::Missing;
}

ZipResult InTheWay(const std::string& entry, Kind kind)
{
    const char* what = "a special file";
    if (kind == Kind::Folder)
        what = "a folder";
    else if (kind == Kind::Link)
        what = "a link";
    else if (kind == Kind::File)
        what = "a file";
    return Fail(ZipFailure::LeadsOutside, entry,
        "refused entry " + Quoted(entry) + ": " + what + " of that name is in the way");
}

// What stands on the entries' ways in the target, each folder looked at once.
class TargetLook
{
public:
    // The first part of the way that is no folder, or the folder itself.
    struct Look
    {
        Kind kind;
        std::string at;
    };

    explicit TargetLook(const os::Folder& target) : m_target(target) {}

    // `relative` below the target: every part of it looked at from the top,
    // which stops at the first that is no folder.
    Look Of(const std::string& relative)
    {
        Look look{m_target ? Kind::Folder : Kind::Missing, {}};
        for (std::size_t end = 0; end < relative.size(); ++end)
        {
            end = std::min(relative.find('/', end), relative.size());
            const std::string part = relative.substr(0, end);
            auto found = m_looks.find(part);
            if (found == m_looks.end())
            {
                // The parts above are folders: the name is taken as they stand.
                const Kind kind = look.kind == Kind::Folder ? KindAt(m_target.Fd(), part) : Kind::Missing;
                found = m_looks.emplace(part, Look{kind, part}).first;
            }
            look = found->second;
            if (look.kind != Kind::Folder && look.kind != Kind::Missing)
                break;
        }
        return look;
    }

    const os::Folder& Target() const { return m_target; }

private:
    const os::Folder& m_target;
    std::map<std::string, Look> m_looks;
};

// Why a link at `at` below the target is in the way, for a message: it is
// never followed, but where it leads tells a person what it was.
std::string LinkInTheWay(const std::string& target, const std::string& at)
{
    std::error_code error;
    const fs::path root = fs::canonical(target, error);
    const fs::path leads = error ? fs::path() : fs::canonical(fs::path(target) / at, error);
    const std::string link = Quoted(at) + " in the target is a link";
    if (error)
        return link + " that leads nowhere, which is not followed";
    const auto inside = std::mismatch(root.begin(), root.end(), leads.begin(), leads.end());
    return link +
           (inside.first == root.end() ? ", which is not followed" : " leading outside it, which is not followed");
}

// Whether each entry may go where it goes in the target, before anything is
// written there. Each is looked at on the disk: a stop is read between two.
ZipResult CheckPlaces(
    TargetLook& look, const std::vector<Entry>& entries, const std::string& shown, const ZipLimits& limits)
{
    for (const auto& entry : entries)
    {
        if (StopAsked(limits))
            return StoppedBefore(entry.name, "looked at in the target");
        const auto way = look.Of(entry.folder);
        const bool own = entry.isFolder && way.at == entry.folder;
        const auto refuse = [&](const std::string& why) {
            return Fail(ZipFailure::LeadsOutside, entry.name, "refused entry " + Quoted(entry.name) + ": " + why);
        };
        switch (way.kind)
        {
        case Kind::Link:
            return own ? InTheWay(entry.name, way.kind) : refuse(LinkInTheWay(shown, way.at));
        case Kind::File:
        case Kind::Special:
            return own ? InTheWay(entry.name, way.kind)
                       : refuse("a file of the target stands where its folder must be");
        case Kind::Unknown:
            return Fail(ZipFailure::WriteFailed, entry.name,
                "cannot look at " + Quoted(way.at) + " in the target for " + Quoted(entry.name));
        case Kind::Missing:
            break;
        case Kind::Folder:
            // A file's own name is not followed: renaming over a link replaces the link.
            if (const Kind kind = entry.isFolder ? Kind::Missing : KindAt(look.Target().Fd(), entry.name);
                !FileMayReplace(kind) && kind != Kind::Unknown)
                return InTheWay(entry.name, kind);
            break;
        }
    }
    return {};
}

// Writes the entry's data to `leaf` in `folder`, checked against its size and its CRC.
ZipResult UnpackEntry(const ZipReader& reader, const Entry& entry, const os::Folder& folder)
{
    const int fd =
        ::openat(folder.Fd(), entry.leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    std::FILE* out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!out)
    {
        if (fd >= 0)
            ::close(fd);
        return Fail(ZipFailure::WriteFailed, entry.name, "cannot create the staged copy of " + Quoted(entry.name));
    }
    auto result = reader.Unpack(*entry.stored, out);
    if (result && entry.mode != 0)
        ::fchmod(::fileno(out), static_cast<mode_t>(entry.mode));
    if (std::fclose(out) != 0 && result)
        return Fail(ZipFailure::WriteFailed, entry.name, "cannot write the staged copy of " + Quoted(entry.name));
    return result;
}

ZipResult UnpackToStaging(
    const ZipReader& reader, const std::vector<Entry>& entries, const os::Folder& staging, const ZipLimits& limits)
{
    for (const auto& entry : entries)
    {
        if (StopAsked(limits))
            return StoppedBefore(entry.name, "unpacked");
        int error = 0;
        const os::Folder folder = os::OpenFolderBeneath(staging, entry.folder, true, error);
        if (!folder)
            return Fail(ZipFailure::WriteFailed, entry.name, "cannot make a folder for " + Quoted(entry.name));
        if (entry.isFolder)
            continue;
        if (auto result = UnpackEntry(reader, entry, folder); !result)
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
    void Add(const os::FileId& folder, const void* maker) { m_makers[Key(folder)] = maker; }
    // Under Mutex(): another extraction than the maker uses `folder`.
    void Share(const os::FileId& folder, const void* user)
    {
        if (auto found = m_makers.find(Key(folder)); found != m_makers.end() && found->second != user)
            m_makers.erase(found);
    }
    // Under Mutex(): whether `folder` is still the maker's alone; forgets it either way.
    bool TakeBack(const os::FileId& folder, const void* maker)
    {
        auto found = m_makers.find(Key(folder));
        if (found == m_makers.end() || found->second != maker)
            return false;
        m_makers.erase(found);
        return true;
    }

private:
    using FolderKey = std::pair<dev_t, ino_t>;

    MadeFolders() = default;
    static FolderKey Key(const os::FileId& id) { return {id.device, id.inode}; }

    std::mutex m_mutex;
    std::map<FolderKey, const void*> m_makers;
};

// Where a folder of an extraction is reached from: the caller's root (the
// target and the folders above it) or the target.
enum class Base
{
    Root,
    Target,
};

// Moves the files into the target, undoing every step should one fail. Every
// step is taken, and undone, through the folder it was taken in, held open
// until the end: a folder moved meanwhile, or swapped for a link, is undone
// where it went.
class Commit
{
public:
    explicit Commit(const os::Folder& root) : m_root(root) {}
    Commit(const Commit&) = delete;
    Commit& operator=(const Commit&) = delete;

    ~Commit()
    {
        for (auto it = m_replaced.rbegin(); it != m_replaced.rend(); ++it)
        {
            const int at = it->folder->Fd();
            if (m_done)
            {
                if (!it->backup.empty())
                    ::unlinkat(at, it->backup.c_str(), 0);
            }
            else if (it->backup.empty())
                ::unlinkat(at, it->name.c_str(), 0);
            else
                ::renameat(at, it->backup.c_str(), at, it->name.c_str());
            if (!it->backup.empty())
                os::EndSetAside(at, it->backup);
        }
        ForgetFolders();
    }

    void SetTarget(const os::Folder& target) { m_target = &target; }

    // Opens `relative` below its base, making whatever is missing. A folder
    // that exists by the time it is made, another extraction having made it
    // meanwhile, is as good, and not this extraction's own.
    os::Folder MakeFolders(Base base, const std::string& relative, int& error)
    {
        const os::Folder& from = base == Base::Root ? m_root : *m_target;
        // Made or found before: no other extraction removes it since.
        if (base == Base::Target && m_ready.contains(relative))
            return os::OpenFolderBeneath(from, relative, false, error);
        auto& made = MadeFolders::Instance();
        std::lock_guard lock(made.Mutex());
        int holdError = 0;
        os::Folder folder = os::MakeFolderBeneath(from, relative, error,
            [&](std::string_view madeName, const os::Folder& parent, const os::Folder& madeFolder) {
                const auto id = os::IdOf(madeFolder);
                const os::Folder* in = Hold(parent, holdError);
                if (!id || !in)
                    return;
                made.Add(*id, this);
                m_madeFolders.push_back({in, LastPart(madeName), *id});
            });
        if (const auto id = os::IdOf(folder))
            made.Share(*id, this);
        // A folder made that could not be told of is not taken further.
        if (holdError != 0)
        {
            error = holdError;
            return {};
        }
        if (folder && base == Base::Target)
            m_ready.insert(relative);
        return folder;
    }

    // The folder `folder` is, held open until the end, so that the steps
    // taken in it are undone there wherever it went; none, with the errno,
    // when it cannot be held.
    const os::Folder* Hold(const os::Folder& folder, int& error)
    {
        const auto id = os::IdOf(folder);
        if (!id)
        {
            error = errno;
            return nullptr;
        }
        const FolderKey key{id->device, id->inode};
        if (const auto found = m_held.find(key); found != m_held.end())
            return &found->second;
        os::Folder copy = os::OpenFolderBeneath(folder, {}, false, error);
        if (!copy)
            return nullptr;
        return &m_held.emplace(key, std::move(copy)).first->second;
    }

    // Puts the staged file in place: written beside its place and renamed in.
    // `folder` is one that Hold() gave.
    ZipResult Place(const os::Folder& stagedFolder, const os::Folder& folder, const Entry& entry)
    {
        const auto failed = [&] {
            return Fail(ZipFailure::WriteFailed, entry.name, "cannot move " + Quoted(entry.name) + " into place");
        };
        const std::string& name = entry.leaf;
        const int at = folder.Fd();
        std::string beside = os::TemporaryNameIn(at, name, kNewPieceSuffix);
        // A staging folder of the caller's may lie on another file system.
        if (::renameat(stagedFolder.Fd(), name.c_str(), at, beside.c_str()) != 0 &&
            (errno != EXDEV || os::CopyBeside(stagedFolder, name, folder, name, kNewPieceSuffix, beside) != 0))
            return failed();
        Step step{&folder, name, {}};
        bool linked = false;
        struct stat status = {};
        if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        {
            // Something else than a file made there since the checks, as
            // another extraction makes its folder.
            if (const Kind kind = KindOf(status.st_mode); !FileMayReplace(kind))
            {
                ::unlinkat(at, beside.c_str(), 0);
                return InTheWay(entry.name, kind);
            }
            // The old file stays reachable under a second name until the end;
            // where the file system has no hard links it steps aside instead,
            // or, for a file that may never be missing, a copy of it is kept.
            // A long name keeps its whole name in a piece folder.
            if (os::SetAsideName(at, name, kOldPieceSuffix, step.backup) != 0)
            {
                ::unlinkat(at, beside.c_str(), 0);
                return failed();
            }
            linked = ::linkat(at, name.c_str(), at, step.backup.c_str(), 0) == 0;
            if (!linked && entry.program && os::CopyAside(folder, name, kOldPieceSuffix, step.backup))
            {
                os::EndSetAside(at, step.backup);
                ::unlinkat(at, beside.c_str(), 0);
                return failed();
            }
            linked = linked || entry.program;
            if (!linked && ::renameat(at, name.c_str(), at, step.backup.c_str()) != 0)
            {
                os::EndSetAside(at, step.backup);
                ::unlinkat(at, beside.c_str(), 0);
                return failed();
            }
            // What was linked or set aside is what was looked at, or at least
            // a file: a folder made at the name meanwhile goes back untouched.
            struct stat kept = {};
            const Kind kind = ::fstatat(at, step.backup.c_str(), &kept, AT_SYMLINK_NOFOLLOW) == 0 ? KindOf(kept.st_mode)
                                                                                                  : Kind::Unknown;
            if (!FileMayReplace(kind))
            {
                if (linked)
                    ::unlinkat(at, step.backup.c_str(), 0);
                else // the one rename that keeps what stands, with or without the system's flag
                    os::RenameWithoutReplacing(at, step.backup, at, name);
                os::EndSetAside(at, step.backup);
                ::unlinkat(at, beside.c_str(), 0);
                return kind == Kind::Unknown ? failed() : InTheWay(entry.name, kind);
            }
        }
        if (::renameat(at, beside.c_str(), at, name.c_str()) != 0)
        {
            // A file does not replace a folder made at its name meanwhile.
            const bool folderInTheWay = errno == EISDIR;
            ::unlinkat(at, beside.c_str(), 0);
            if (linked)
                ::unlinkat(at, step.backup.c_str(), 0);
            else if (!step.backup.empty())
                ::renameat(at, step.backup.c_str(), at, name.c_str());
            if (!step.backup.empty())
                os::EndSetAside(at, step.backup);
            return folderInTheWay ? InTheWay(entry.name, Kind::Folder) : failed();
        }
        m_replaced.push_back(std::move(step));
        return {};
    }

    void Finish() { m_done = true; }

private:
    using FolderKey = std::pair<dev_t, ino_t>;

    struct Step
    {
        const os::Folder* folder; // held
        std::string name;
        std::string backup; // its set-aside place (os::SetAsideName); empty when there was no file before
    };

    struct Made
    {
        const os::Folder* parent; // held: the folder it was made in
        std::string name;
        os::FileId id;
    };

    // The folders this extraction made go after a failure, deepest first,
    // unless another extraction has used them meanwhile; either way no other
    // extraction is told of them any longer.
    void ForgetFolders()
    {
        auto& made = MadeFolders::Instance();
        std::lock_guard lock(made.Mutex());
        for (auto it = m_madeFolders.rbegin(); it != m_madeFolders.rend(); ++it)
        {
            if (!made.TakeBack(it->id, this) || m_done)
                continue;
            const int parent = it->parent->Fd();
            struct stat status = {};
            // Only the folder made here, in the folder it was made in, wherever
            // that went; only when empty.
            if (::fstatat(parent, it->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                os::FileId{status.st_dev, status.st_ino} == it->id)
                ::unlinkat(parent, it->name.c_str(), AT_REMOVEDIR);
        }
    }

    const os::Folder& m_root;
    const os::Folder* m_target = nullptr;
    std::map<FolderKey, os::Folder> m_held; // by id: each folder once
    std::vector<Step> m_replaced;
    std::vector<Made> m_madeFolders;
    std::set<std::string> m_ready; // below the target: folders made or found, that stay while this extraction runs
    bool m_done = false;
};

// The folder entries are unpacked into before anything is moved: the
// caller's, or a hidden one inside the target, removed with its content
// wherever the target went, so that only the target itself need be writable.
class Staging
{
public:
    Staging(const std::string& callers, const os::Folder& target, const std::vector<Entry>& entries)
    {
        int error = 0;
        if (!callers.empty())
        {
            std::error_code made;
            fs::create_directories(callers, made);
            m_folder = os::OpenFolder(callers, error);
            return;
        }
        // One that a killed run left behind.
        os::RemoveLeftovers(target, os::kStagingName, kStagingSuffix);
        // Its name is no entry's first segment.
        std::set<std::string_view> taken;
        for (const auto& entry : entries)
            taken.insert(std::string_view(entry.name).substr(0, entry.name.find('/')));
        for (;;)
        {
            std::string name = os::TemporaryNameIn(target.Fd(), os::kStagingName, kStagingSuffix);
            if (taken.contains(name))
                continue;
            if (::mkdirat(target.Fd(), name.c_str(), 0700) == 0)
            {
                m_inside = &target;
                m_name = std::move(name);
                m_folder = os::OpenFolderBeneath(target, m_name, false, error);
                return;
            }
            if (errno != EEXIST)
                return;
        }
    }

    ~Staging()
    {
        if (!m_inside || m_left)
            return;
        // Through its own handle first, should it have been moved on its own.
        int error = 0;
        for (const auto& name : os::NamesIn(m_folder, error))
            os::RemoveTreeIn(m_folder, name);
        os::RemoveTreeIn(*m_inside, m_name);
    }

    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    const os::Folder& Folder() const { return m_folder; }

    // A hidden one stays as it stands, for a later start to clear.
    void Leave() { m_left = true; }

private:
    os::Folder m_folder;
    bool m_left = false;
    const os::Folder* m_inside = nullptr; // the target, when the folder is a hidden one made there
    std::string m_name;
};

// Where the files go: the target, reached below the caller's root, and the
// name the caller knows it by.
struct Destination
{
    const os::Folder& root;
    std::string target;      // below the root; empty for the root itself
    bool make;               // the target may be missing, and is then made
    std::string shown;       // for messages
    std::string rootFailure; // what to say when the root could not be opened
};

ZipResult MoveIntoTarget(Commit& commit, const std::vector<Entry>& entries, const Destination& destination,
    const os::Folder& target, const os::Folder& staging)
{
    std::function<void(const std::string&)> hook;
    {
        std::unique_lock<std::mutex> lock;
        hook = PlacingHook(lock);
    }
    const auto moved = [&](const std::string& entry) {
        return Fail(ZipFailure::WriteFailed, entry,
            "the folder " + Quoted(destination.shown) +
                " or one in it was moved or replaced while its files were placed");
    };
    // The target and each of its folders as first reached: placing and undoing
    // go through the same folders.
    const auto stillThere = [&] {
        return destination.target.empty() || os::FolderStillAt(destination.root, destination.target, target);
    };
    std::map<std::string, os::FileId> folders;
    for (const auto& entry : entries)
    {
        if (hook)
            hook(entry.name);
        if (!stillThere())
            return moved(entry.name);
        int error = 0;
        os::Folder folder = commit.MakeFolders(Base::Target, entry.folder, error);
        const auto id = os::IdOf(folder);
        if (!id)
            return Fail(ZipFailure::WriteFailed, entry.name,
                "cannot make the folder of " + Quoted(entry.name) + ": " + os::WhyNotReached(error));
        if (const auto [known, added] = folders.emplace(entry.folder, *id); !added && known->second != *id)
            return moved(entry.name);
        if (entry.isFolder)
            continue;
        const os::Folder* held = commit.Hold(folder, error);
        if (!held)
            return Fail(ZipFailure::WriteFailed, entry.name,
                "cannot hold the folder of " + Quoted(entry.name) + " open: " + os::WhyNotReached(error));
        const os::Folder staged = os::OpenFolderBeneath(staging, entry.folder, false, error);
        if (!staged)
            return Fail(ZipFailure::WriteFailed, entry.name, "cannot move " + Quoted(entry.name) + " into place");
        if (auto result = commit.Place(staged, *held, entry); !result)
            return result;
    }
    // A folder moved after its last file went in took that file with it.
    if (!stillThere())
        return moved({});
    for (const auto& [name, id] : folders)
    {
        int error = 0;
        if (os::IdOf(os::OpenFolderBeneath(target, name, false, error)) != id)
            return moved({});
    }
    commit.Finish();
    return {};
}

// The folders an extraction may hold open at once: each folder on an
// entry's way, the target and the folders above it that it may make, and a
// few it opens for a moment (the staging folder, one being walked).
std::size_t FoldersHeld(const std::vector<Entry>& entries, const std::string& target)
{
    std::set<std::string_view> ways{std::string_view()};
    for (const auto& entry : entries)
    {
        const std::string_view folder(entry.folder);
        for (auto slash = folder.find('/'); slash != std::string_view::npos; slash = folder.find('/', slash + 1))
            ways.insert(folder.substr(0, slash));
        ways.insert(folder);
    }
    constexpr std::size_t kMomentary = 8;
    return ways.size() + static_cast<std::size_t>(std::count(target.begin(), target.end(), '/')) + 2 + kMomentary;
}

ZipResult Extract(
    const std::string& archivePath, const Destination& destination, const std::string& staging, const ZipLimits& limits)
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

    if (!destination.root)
        return Fail(ZipFailure::WriteFailed, {}, destination.rootFailure);
    int error = 0;
    os::Folder target = os::OpenFolderBeneath(destination.root, destination.target, false, error);
    if (!target && !(destination.make && error == ENOENT))
        return Fail(error == ENOENT ? ZipFailure::WriteFailed : ZipFailure::LeadsOutside, {},
            "no folder " + Quoted(destination.shown) + ": " + os::WhyNotReached(error));
    TargetLook look(target);
    if (auto result = CheckPlaces(look, entries, destination.shown, limits); !result)
        return result;
    // Every folder a step is taken in stays open until the end.
    const std::size_t folders = FoldersHeld(entries, destination.target);
    const os::OpenFileRoom room(folders);
    if (!room.Granted())
        return Fail(ZipFailure::WriteFailed, {},
            "cannot unpack into " + Quoted(destination.shown) + ": it would hold " + std::to_string(folders) +
                " folders open at once, more than this process may");
    // Before the staging folder, which goes first, so that a target made
    // here is empty again when a failure takes it back.
    Commit commit(destination.root);
    if (!target)
    {
        target = commit.MakeFolders(Base::Root, destination.target, error);
        if (!target)
            return Fail(error == ELOOP || error == ENOTDIR ? ZipFailure::LeadsOutside : ZipFailure::WriteFailed, {},
                "cannot make the folder " + Quoted(destination.shown) + ": " + os::WhyNotReached(error));
    }
    commit.SetTarget(target);

    Staging stagingFolder(staging, target, entries);
    if (!stagingFolder.Folder())
        return Fail(ZipFailure::WriteFailed, {},
            staging.empty() ? "cannot make a folder inside " + Quoted(destination.shown)
                            : "no staging folder " + Quoted(staging));
    if (auto result = UnpackToStaging(reader, entries, stagingFolder.Folder(), limits); !result)
    {
        if (result.failure == ZipFailure::Stopped)
            stagingFolder.Leave();
        return result;
    }
    if (limits.beforePlacing)
        if (std::string refusal = limits.beforePlacing(); !refusal.empty())
            return Fail(ZipFailure::WriteFailed, {}, std::move(refusal));
    return MoveIntoTarget(commit, entries, destination, target, stagingFolder.Folder());
}

// The part of `path` that exists (links followed: it is the caller's) and
// the part below it.
std::pair<fs::path, std::string> SplitAtExisting(const fs::path& path)
{
    fs::path existing = path.lexically_normal();
    if (!existing.has_filename() && existing.has_relative_path())
        existing = existing.parent_path(); // no trailing "/"
    std::string rest;
    std::error_code error;
    while (!existing.empty() && !fs::exists(existing, error) && existing != existing.parent_path())
    {
        rest = existing.filename().string() + (rest.empty() ? "" : "/" + rest);
        existing = existing.parent_path();
    }
    return {existing.empty() ? fs::path(".") : existing, rest};
}
}

ZipResult ExtractZip(
    const std::string& archivePath, const std::string& target, const std::string& staging, const ZipLimits& limits)
{
    int error = 0;
    const os::Folder root = os::OpenFolder(target, error);
    return Extract(archivePath, Destination{root, {}, false, target, "no folder " + Quoted(target)}, staging, limits);
}

ZipResult ExtractZipMakingTarget(const std::string& archivePath, const std::string& target, const ZipLimits& limits)
{
    const auto [existing, rest] = SplitAtExisting(target);
    int error = 0;
    const os::Folder root = os::OpenFolder(existing, error);
    return Extract(archivePath,
        Destination{
            root, rest, true, target, "cannot make the folder " + Quoted(target) + ": " + os::WhyNotReached(error)},
        {}, limits);
}

ZipResult ExtractZipBeneath(
    const std::string& archivePath, const std::string& root, const std::string& target, const ZipLimits& limits)
{
    int error = 0;
    const os::Folder rootFolder = os::OpenFolder(root, error);
    std::string shown = root;
    if (!target.empty())
        shown += (shown.ends_with('/') ? "" : "/") + target;
    return Extract(archivePath, Destination{rootFolder, target, true, shown, "no folder " + Quoted(root)}, {}, limits);
}

ZipResult ExtractZipInto(
    const std::string& archivePath, const os::Folder& target, const std::string& shown, const ZipLimits& limits)
{
    return Extract(archivePath, Destination{target, {}, false, shown, "no folder " + Quoted(shown)}, {}, limits);
}

void SetPlacingHook(std::function<void(const std::string& entry)> hook)
{
    std::unique_lock<std::mutex> lock;
    PlacingHook(lock) = std::move(hook);
}
}
