#include "os/StoppedRuns.h"

#include "os/RemoveTree.h"
#include "os/ReplacingFile.h"
#include "os/SafePath.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace os
{
namespace fs = std::filesystem;

namespace
{
std::string Pieces(std::size_t count)
{
    return count == 1 ? "1 piece" : std::to_string(count) + " pieces";
}

std::string Folders(std::size_t count)
{
    return count == 1 ? "1 folder" : std::to_string(count) + " folders";
}

// Whether a line is due: one an interval at most.
class ReportTimer
{
public:
    explicit ReportTimer(const ClearingClock& now) : m_now(now), m_last(now()) {}

    bool Due()
    {
        const auto now = m_now();
        if (now - m_last < kClearingReportInterval)
            return false;
        m_last = now;
        return true;
    }

private:
    const ClearingClock& m_now;
    std::chrono::steady_clock::time_point m_last;
};

// What the clean-up does with one piece, decided from what stands now.
struct Decision
{
    enum class Act
    {
        // Removed, with everything in it.
        Remove,
        // A set-aside file gets its name back.
        PutBack,
        // It stays, for `why`.
        Stay,
        // Nothing any writer of ours makes: left alone, and not counted.
        Leave,
    };
    Act act = Act::Leave;
    std::string why;
    // A set-aside file's name in its piece folder (the folder form).
    std::string inFolder;
};

Decision Stay(std::string why)
{
    return {Decision::Act::Stay, std::move(why), {}};
}

// Whether this process may make, rename and remove names in the folder `at`.
int MayChange(int at)
{
    return ::faccessat(at, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// A set-aside piece in its folder form: the one entry in it that is no piece
// of a copy under way names the file.
std::optional<std::string> SetAsideFileIn(int at, const std::string& piece, std::string_view suffix, int& error)
{
    const Folder inner(::openat(at, piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner)
    {
        error = errno;
        return std::nullopt;
    }
    for (std::string& name : NamesIn(inner, error))
        if (!IsLeftover(name, suffix))
            return std::move(name);
    return std::nullopt;
}

// What stands at `name` in `at`: 0 when something does, else the errno
// (ENOENT for nothing).
int Standing(int at, const std::string& name)
{
    struct stat status = {};
    return ::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

Decision PlaceOf(int at, const std::string& file, std::string inFolder)
{
    const int standing = Standing(at, file);
    if (standing == 0)
        return {Decision::Act::Remove, {}, {}};
    if (standing == ENOENT)
        return {Decision::Act::PutBack, {}, std::move(inFolder)};
    return Stay(std::string("whether its file stands cannot be told: ") + std::strerror(standing));
}

Decision Decide(const Leftover& leftover, PieceKind kind)
{
    if (const int error = MayChange(leftover.folder))
        return Stay(std::strerror(error));
    if (kind == PieceKind::Partial)
        return {Decision::Act::Remove, {}, {}};
    const std::string piece = leftover.piece.filename().string();
    struct stat status = {};
    if (::fstatat(leftover.folder, piece.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    if (S_ISDIR(status.st_mode))
    {
        int error = 0;
        const auto file = SetAsideFileIn(leftover.folder, piece, leftover.suffix, error);
        if (!file)
            return error == 0 ? Decision{Decision::Act::Remove, {}, {}}
                              : Stay(std::string("its folder cannot be read: ") + std::strerror(error));
        return PlaceOf(leftover.folder, *file, *file);
    }
    if (!S_ISREG(status.st_mode))
        return {};
    if (!leftover.target.empty())
        return PlaceOf(leftover.folder, leftover.target.filename().string(), {});
    // An earlier release cut the file's name to fit: only a second name
    // shows the file is kept elsewhere.
    if (status.st_nlink > 1)
        return {Decision::Act::Remove, {}, {}};
    return Stay("its name was cut by an earlier release, so which file it is cannot be told");
}

int Remove(int at, const std::string& name)
{
    struct stat status = {};
    if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(status.st_mode))
        return ::unlinkat(at, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
    const Folder folder(::fcntl(at, F_DUPFD_CLOEXEC, 0));
    return RemoveTreeIn(folder, name).value();
}

// Carries the decision out; 0, or the errno of what failed.
int Act(const Leftover& leftover, const Decision& decision)
{
    const std::string piece = leftover.piece.filename().string();
    const int at = leftover.folder;
    if (decision.act == Decision::Act::Remove)
        return Remove(at, piece);
    if (decision.inFolder.empty())
    {
        const int error = RenameWithoutReplacing(at, piece, at, leftover.target.filename().string());
        // A file that took the place meanwhile stands: the copy goes.
        return error == EEXIST ? Remove(at, piece) : error;
    }
    const Folder inner(::openat(at, piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner)
        return errno;
    const int error = RenameWithoutReplacing(inner.Fd(), decision.inFolder, at, decision.inFolder);
    if (error != 0 && error != EEXIST)
        return error;
    return Remove(at, piece);
}

// The entries of this process's runs, removed when it ends normally.
class OwnEntries
{
public:
    static OwnEntries& Instance()
    {
        // Never destroyed: it is read at the process's exit.
        static OwnEntries& entries = *new OwnEntries;
        return entries;
    }

    void Add(std::string path)
    {
        std::lock_guard lock(m_mutex);
        if (m_owner != ::getpid())
        {
            // A child that fork() made: its parent's entries are not its own.
            m_paths.clear();
            m_owner = ::getpid();
        }
        m_paths.push_back(std::move(path));
        static std::once_flag registered;
        std::call_once(registered, [] { std::atexit(&OwnEntries::RemoveAll); });
    }

private:
    static void RemoveAll()
    {
        OwnEntries& entries = Instance();
        std::lock_guard lock(entries.m_mutex);
        // A run that leaves a piece of its own (a removal failed) stays
        // entered, for the next start to look.
        if (entries.m_owner != ::getpid() || PiecesLeftByThisRun())
            return;
        for (const std::string& path : entries.m_paths)
            ::unlink(path.c_str());
        entries.m_paths.clear();
    }

    std::mutex m_mutex;
    pid_t m_owner = 0;
    std::vector<std::string> m_paths;
};

// The entries of the record whose runs have ended; none when the record is
// missing or cannot be read, which is cause to look as well.
std::optional<std::vector<std::string>> StoppedRunsIn(const Folder& installation)
{
    const Folder record(
        ::openat(installation.Fd(), std::string(kRunRecordName).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!record)
        return std::nullopt;
    int error = 0;
    std::vector<std::string> stopped;
    for (std::string& name : NamesIn(record, error))
    {
        // An entry in no form of ours tells nothing: it goes with the stopped ones.
        const auto run = ReadIdentityText(name);
        if (!run || RunEnded(*run))
            stopped.push_back(std::move(name));
    }
    if (error != 0)
        return std::nullopt;
    return stopped;
}

// Enters `run` in the record; with `removeAtExit`, the entry's path goes
// when this process ends normally.
int Enter(const Folder& installation, const ProcessIdentity& run, const fs::path* removeAtExit)
{
    const std::string recordName(kRunRecordName);
    if (::mkdirat(installation.Fd(), recordName.c_str(), 0777) != 0 && errno != EEXIST)
        return errno;
    const Folder record(
        ::openat(installation.Fd(), recordName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!record)
        return errno;
    const std::string name = IdentityText(run);
    const int fd = ::openat(record.Fd(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    ::close(fd);
    // The entry is on disk before any piece of the run can be.
    if (::fsync(record.Fd()) != 0)
        return errno;
    if (removeAtExit)
    {
        std::error_code failed;
        OwnEntries::Instance().Add((fs::absolute(*removeAtExit, failed) / recordName / name).string());
    }
    return 0;
}

// The two walks and their lines.
class Clean
{
public:
    explicit Clean(const Clearing& clearing) : m_clearing(clearing), m_timer(clearing.now)
    {
        for (const PieceSuffix& piece : clearing.pieces)
            m_suffixes.push_back(piece.suffix);
    }

    Cleared Run()
    {
        const auto began = m_clearing.now();
        const std::size_t count = Count();
        if (count > 0)
            Say("clearing " + Pieces(count) + " that stopped runs left in " + Where());
        ClearAll(count);
        if (count > 0 || m_result.cleared > 0)
        {
            char took[32];
            std::snprintf(
                took, sizeof took, "%.1f s", std::chrono::duration<double>(m_clearing.now() - began).count());
            Say("cleared " + Pieces(m_result.cleared) + " in " + took + StayingNote());
        }
        else if (m_result.staying > 0)
            Say(Pieces(m_result.staying) + " that stopped runs left in " + Where() + Stay(m_result.staying) +
                StayingNote(false));
        m_result.walked = true;
        return m_result;
    }

private:
    static const char* Stay(std::size_t count) { return count == 1 ? " stays" : " stay"; }

    std::string Where() const { return m_clearing.installation.string(); }

    void Say(const std::string& line) const
    {
        if (m_clearing.say)
            m_clearing.say(line);
    }

    PieceKind KindOf(std::string_view suffix) const
    {
        for (const PieceSuffix& piece : m_clearing.pieces)
            if (piece.suffix == suffix)
                return piece.kind;
        return PieceKind::Partial;
    }

    // Names a piece that stays, up to the bound.
    void Staying(const Leftover& leftover, const std::string& why)
    {
        if (++m_result.staying <= kMaxStayingLines)
            Say("cannot clear " + leftover.piece.string() + ": " + why + "; it stays");
    }

    std::string StayingNote(bool counted = true) const
    {
        if (m_result.staying == 0)
            return {};
        const std::string named = m_result.staying > kMaxStayingLines
                                      ? std::to_string(kMaxStayingLines) + " of them named above"
                                      : "named above";
        return counted ? "; " + std::to_string(m_result.staying) + Stay(m_result.staying) + " (" + named + ")"
                       : " (" + named + ")";
    }

    // The first walk: the pieces to clear, each that stays named.
    std::size_t Count()
    {
        std::size_t count = 0;
        LeftoversBelow walk(m_clearing.installation, m_suffixes, [&](std::size_t folders, std::size_t) {
            if (m_timer.Due())
                Say("looking for what stopped runs left in " + Where() + ": " + Folders(folders) + " read, " +
                    Pieces(count) + " found so far");
        });
        for (const Leftover& leftover : walk)
        {
            const Decision decision = Decide(leftover, KindOf(leftover.suffix));
            if (decision.act == Decision::Act::Stay)
                Staying(leftover, decision.why);
            else if (decision.act != Decision::Act::Leave)
                ++count;
        }
        return count;
    }

    // The second walk: each piece cleared as it comes, what fails named.
    void ClearAll(std::size_t count)
    {
        if (count == 0)
            return;
        LeftoversBelow walk(m_clearing.installation, m_suffixes, {});
        for (const Leftover& leftover : walk)
        {
            const Decision decision = Decide(leftover, KindOf(leftover.suffix));
            // One that stays was named in the count.
            if (decision.act == Decision::Act::Stay || decision.act == Decision::Act::Leave)
                continue;
            if (const int error = Act(leftover, decision))
                Staying(leftover, std::strerror(error));
            else
                ++m_result.cleared;
            if (m_timer.Due())
                Say("cleared " + std::to_string(m_result.cleared) + " of " + Pieces(count));
        }
    }

    const Clearing& m_clearing;
    ReportTimer m_timer;
    std::vector<std::string_view> m_suffixes;
    Cleared m_result;
};
}

std::string ClearLeftover(const Leftover& leftover, PieceKind kind, bool& left)
{
    const Decision decision = Decide(leftover, kind);
    left = decision.act == Decision::Act::Leave;
    if (decision.act == Decision::Act::Stay || left)
        return decision.why;
    const int error = Act(leftover, decision);
    return error == 0 ? std::string() : std::strerror(error);
}

int EnterRun(const fs::path& installation, const ProcessIdentity& run)
{
    int error = 0;
    const Folder folder = OpenFolder(installation, error);
    if (!folder)
        return error;
    return Enter(folder, run, nullptr);
}

Cleared ClearStoppedRuns(const Clearing& clearing)
{
    int error = 0;
    const Folder installation = OpenFolder(clearing.installation, error);
    if (!installation)
        return {};
    const auto stopped = StoppedRunsIn(installation);
    // Entered before anything is cleared: a run stopped while it clears is
    // one more for the next start.
    Enter(installation, ThisProcessIdentity().value_or(ProcessIdentity{::getpid()}), &clearing.installation);
    if (stopped && stopped->empty() && !clearing.look)
        return {};
    const Cleared cleared = Clean(clearing).Run();
    // The stopped runs are seen to: what they left went, or was named.
    if (stopped)
    {
        const Folder record(::openat(installation.Fd(), std::string(kRunRecordName).c_str(),
            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        for (const std::string& name : *stopped)
            if (record)
                ::unlinkat(record.Fd(), name.c_str(), 0);
    }
    return cleared;
}
}
