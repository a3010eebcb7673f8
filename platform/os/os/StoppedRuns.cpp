#include "os/StoppedRuns.h"

#include "os/RemoveTree.h"
#include "os/ReplacingFile.h"
#include "os/SafePath.h"
#include "os/TimedVoice.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace os
{
namespace fs = std::filesystem;

namespace
{
// Asked before each step of the clean-up: true once a stop was asked of the program.
using Stop = std::function<bool()>;

// A voice's reports are another's while this lives, and its own again after.
class ReportWhile
{
public:
    ReportWhile(TimedVoice& voice, std::function<std::string()> report)
        : m_voice(voice), m_before(voice.Report(std::move(report)))
    {}
    ~ReportWhile() { m_voice.Report(std::move(m_before)); }
    ReportWhile(const ReportWhile&) = delete;
    ReportWhile& operator=(const ReportWhile&) = delete;

private:
    TimedVoice& m_voice;
    std::function<std::string()> m_before;
};

std::string Pieces(std::size_t count)
{
    return count == 1 ? "1 piece" : std::to_string(count) + " pieces";
}

std::string Folders(std::size_t count)
{
    return count == 1 ? "1 folder" : std::to_string(count) + " folders";
}

std::string Entries(std::size_t count)
{
    return count == 1 ? "1 entry" : std::to_string(count) + " entries";
}

// What the clean-up is doing and how far it is, as the worker last set it:
// its voice reads it on its own thread, whatever the worker is blocked in.
class Progress
{
public:
    enum class Step
    {
        // Reading the record of runs.
        Record,
        // The first walk: counting the pieces.
        Looking,
        // The second walk: clearing them.
        Clearing,
        // The stopped runs' entries leave the record.
        Forgetting,
    };

    Progress(const fs::path& installation, std::chrono::steady_clock::time_point began)
        : m_installation(installation.string()), m_began(began)
    {}

    void Begin(Step step) { m_step = step; }

    // Counts, each set by the worker where it reads or does it.
    std::atomic<std::size_t> recordRead{0};
    std::atomic<std::size_t> folders{0};
    std::atomic<std::size_t> entries{0};
    std::atomic<std::size_t> found{0};
    std::atomic<std::size_t> toClear{0};
    std::atomic<std::size_t> cleared{0};
    std::atomic<std::size_t> staying{0};
    std::atomic<std::size_t> pieceRead{0};
    std::atomic<std::size_t> pieceRemoved{0};
    std::atomic<std::size_t> toForget{0};
    std::atomic<std::size_t> forgotten{0};

    // The piece being removed; none between pieces.
    void InPiece(std::optional<std::string> piece)
    {
        pieceRead = 0;
        pieceRemoved = 0;
        std::lock_guard lock(m_pieceMutex);
        m_piece = std::move(piece);
    }

    // The line its voice says at `now`, when nothing was said for an
    // interval. Each tells how long the clean-up has been at it, so that no
    // two are the same text: the updater shows a status line only when its
    // text changed.
    std::string Line(std::chrono::steady_clock::time_point now) const
    {
        const std::string record = m_installation + "/" + std::string(kRunRecordName);
        const std::string took =
            " (" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - m_began).count()) + " s)";
        switch (m_step.load())
        {
        case Step::Record:
            return "reading the record of runs " + record + ": " + Entries(recordRead) + " read" + took;
        case Step::Looking:
            return "looking for what stopped runs left in " + m_installation + ": " + Folders(folders) + " and " +
                   Entries(entries) + " read, " + Pieces(found) + " found so far" + took;
        case Step::Clearing:
            return Clearing() + took;
        case Step::Forgetting:
            return "removing the entries of the stopped runs from the record of runs " + record + ": " +
                   std::to_string(forgotten) + " of " + std::to_string(toForget) + " removed so far" + took;
        }
        return {};
    }

private:
    std::string ClearedSoFar() const
    {
        const std::size_t stay = staying;
        return "cleared " + std::to_string(cleared) + " of " + Pieces(toClear) +
               (stay > 0 ? ", " + std::to_string(stay) + (stay == 1 ? " stays" : " stay") : std::string());
    }

    std::string Clearing() const
    {
        std::optional<std::string> piece;
        {
            std::lock_guard lock(m_pieceMutex);
            piece = m_piece;
        }
        if (!piece)
            return ClearedSoFar() + ", " + Entries(entries) + " read";
        return ClearedSoFar() + "; " + *piece + ": " + Entries(pieceRead) + " read, " +
               std::to_string(pieceRemoved) + " removed so far";
    }

    const std::string m_installation;
    const std::chrono::steady_clock::time_point m_began;
    std::atomic<Step> m_step{Step::Record};
    mutable std::mutex m_pieceMutex;
    std::optional<std::string> m_piece;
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

// A set-aside piece in its folder form holds the file alone, or the piece of
// a copy of it under way, or nothing yet; a folder of that name holding
// anything else is no piece of ours.
Decision DecideFolder(const Leftover& leftover, const std::string& piece)
{
    const Folder folder(::openat(leftover.folder, piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    int error = folder ? 0 : errno;
    // Whether it holds one entry or more: no more of a large one is read.
    const std::vector<FolderEntry> entries = folder ? EntriesIn(folder, error, 2) : std::vector<FolderEntry>{};
    if (error != 0)
        return Stay(std::string("its folder cannot be read: ") + std::strerror(error));
    if (entries.empty())
        return {Decision::Act::Remove, {}, {}};
    if (entries.size() > 1 || entries[0].kind != FolderEntry::Kind::File)
        return {};
    switch (InPieceFolder(piece, entries[0].name, leftover.suffix))
    {
    case PieceFolderEntry::File:
        return {Decision::Act::Remove, {}, entries[0].name};
    case PieceFolderEntry::CopyUnderWay:
        return {Decision::Act::Remove, {}, {}};
    case PieceFolderEntry::Stranger:
        break;
    }
    return {};
}

// Whether what stands at the piece's name is in its kind's form (the walk's
// own test, asked again of what stands now); for a piece folder, what it
// holds is decided too.
Decision DecideForm(const Leftover& leftover, const std::string& piece, const struct stat& status)
{
    if (!InPieceForm(piece, {leftover.suffix, leftover.kind}, IFTODT(status.st_mode)))
        return {};
    if (leftover.kind == PieceKind::SetAside && S_ISDIR(status.st_mode))
        return DecideFolder(leftover, piece);
    return {Decision::Act::Remove, {}, {}};
}

Decision Decide(const Leftover& leftover)
{
    const std::string piece = leftover.piece.filename().string();
    struct stat status = {};
    if (::fstatat(leftover.folder, piece.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Decision{} : Stay(std::strerror(errno));
    Decision decision = DecideForm(leftover, piece, status);
    if (decision.act != Decision::Act::Remove)
        return decision;
    if (const int error = MayChange(leftover.folder))
        return Stay(std::strerror(error));
    if (leftover.kind != PieceKind::SetAside)
        return decision;
    if (S_ISDIR(status.st_mode))
        return decision.inFolder.empty() ? decision : PlaceOf(leftover.folder, decision.inFolder, decision.inFolder);
    if (!leftover.target.empty())
        return PlaceOf(leftover.folder, leftover.target.filename().string(), {});
    // An earlier release cut the file's name to fit: only a second name
    // shows the file is kept elsewhere.
    if (status.st_nlink > 1)
        return decision;
    return Stay("its name was cut by an earlier release, so which file it is cannot be told");
}

int Remove(int at, const std::string& name, const RemoveProgress& progress)
{
    struct stat status = {};
    if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(status.st_mode))
        return ::unlinkat(at, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
    const Folder folder(::fcntl(at, F_DUPFD_CLOEXEC, 0));
    // Past its first refusal nothing more of a piece is tried: it stays as
    // it stands then, what went before the refusal gone.
    return RemoveTreeIn(folder, name, progress, OnRefusal::Stop).value();
}

// Carries the decision out; 0, or the errno of what failed. `progress` hears
// how far the removal of a folder is.
int Act(const Leftover& leftover, const Decision& decision, const RemoveProgress& progress = {})
{
    const std::string piece = leftover.piece.filename().string();
    const int at = leftover.folder;
    if (decision.act == Decision::Act::Remove)
        return Remove(at, piece, progress);
    if (decision.inFolder.empty())
    {
        const int error = RenameWithoutReplacing(at, piece, at, leftover.target.filename().string());
        // A file that took the place meanwhile stands: the copy goes.
        return error == EEXIST ? Remove(at, piece, progress) : error;
    }
    const Folder inner(::openat(at, piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner)
        return errno;
    const int error = RenameWithoutReplacing(inner.Fd(), decision.inFolder, at, decision.inFolder);
    if (error != 0 && error != EEXIST)
        return error;
    return Remove(at, piece, progress);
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

const char* KindText(mode_t mode)
{
    if (S_ISREG(mode))
        return "a file";
    if (S_ISLNK(mode))
        return "a link";
    return "neither a file nor a folder";
}

// The record of runs of one installation, as this start finds it.
class RunRecord
{
public:
    // Reads it, counting the entries read in `progress`, until `stop` says
    // so (Stopped() then).
    RunRecord(const Folder& installation, const fs::path& path, Progress& progress, const Stop& stop)
        : m_installation(installation), m_path(path / kRunRecordName)
    {
        const std::string name(kRunRecordName);
        struct stat status = {};
        if (::fstatat(installation.Fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        {
            if (errno != ENOENT)
                Unkept(CannotRead(errno));
            return;
        }
        if (!S_ISDIR(status.st_mode))
        {
            // Someone else's: it stays as it is, and no run is entered.
            Unkept("the record of runs " + m_path.string() + " is " + KindText(status.st_mode) +
                   ", no folder of ours: it is left as it is, and this start looks for what stopped runs left, as "
                   "it would without a record");
            m_foreign = true;
            return;
        }
        m_folder = Open();
        int error = m_folder ? 0 : errno;
        const std::vector<FolderEntry> entries = m_folder ? EntriesIn(m_folder, error,
                                                                [&] {
                                                                    ++progress.recordRead;
                                                                    return !stop();
                                                                })
                                                          : std::vector<FolderEntry>{};
        if (stop())
        {
            m_halted = true;
            return;
        }
        if (error != 0)
        {
            Unkept(CannotRead(error));
            return;
        }
        std::vector<std::string> stopped;
        for (const FolderEntry& entry : entries)
        {
            // Only an entry in the record's own form is the record's.
            if (entry.kind != FolderEntry::Kind::File)
                continue;
            if (const auto run = ReadIdentityText(entry.name); run && RunEnded(*run))
                stopped.push_back(entry.name);
        }
        m_stopped = std::move(stopped);
    }

    // A stop ended its reading: nothing of it is known.
    bool Stopped() const { return m_halted; }

    // Enters `run`, made first when missing; its entry goes at the process's
    // normal end.
    void Enter(const ProcessIdentity& run, const fs::path& removeAtExit)
    {
        if (m_foreign)
            return;
        if (const int error = EnterIn(m_installation, run, &removeAtExit))
            Unkept("cannot enter this run in the record of runs " + m_path.string() + ": " + std::strerror(error) +
                   "; this start looks for what stopped runs left, as it would without a record");
    }

    // Whether the record shows a run that stopped before its end, or cannot
    // tell: none yet, one that cannot be read or entered, no folder.
    bool ShowsAStoppedRun() const { return !m_problem.empty() || !m_stopped || !m_stopped->empty(); }

    // The first reason the record could not be kept, for one line; empty
    // when it was.
    const std::string& Problem() const { return m_problem; }

    // The stopped runs' entries go: what they left was seen to. One that
    // cannot go (the record is another user's, the disk fails) stops it,
    // with a line: the others would be refused alike. So does a stop; false
    // then.
    bool Forget(Progress& progress, TimedVoice& voice, const Stop& stop) const
    {
        if (!m_stopped || !m_folder)
            return true;
        progress.toForget = m_stopped->size();
        progress.Begin(Progress::Step::Forgetting);
        for (const std::string& name : *m_stopped)
        {
            if (stop())
                return false;
            if (::unlinkat(m_folder.Fd(), name.c_str(), 0) != 0 && errno != ENOENT)
            {
                voice.Say("cannot remove the stopped runs' entries from the record of runs " + m_path.string() + ": " +
                          std::strerror(errno) + "; they stay, so the next start looks again");
                return true;
            }
            ++progress.forgotten;
        }
        return true;
    }

    // Enters `run` in the record of `installation`; with `removeAtExit`, the
    // entry's path goes when this process ends normally. 0, or the errno.
    static int EnterIn(const Folder& installation, const ProcessIdentity& run, const fs::path* removeAtExit)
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

private:
    Folder Open() const
    {
        return Folder(::openat(
            m_installation.Fd(), std::string(kRunRecordName).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }

    std::string CannotRead(int error) const
    {
        return "cannot read the record of runs " + m_path.string() + ": " + std::strerror(error) +
               "; this start looks for what stopped runs left, as it would without a record";
    }

    void Unkept(std::string problem)
    {
        if (m_problem.empty())
            m_problem = std::move(problem);
    }

    const Folder& m_installation;
    fs::path m_path;
    Folder m_folder;
    bool m_foreign = false;
    bool m_halted = false;
    std::optional<std::vector<std::string>> m_stopped;
    std::string m_problem;
};

// The two walks and their lines.
class Clean
{
public:
    Clean(const Clearing& clearing, const RunRecord& record, Progress& progress, TimedVoice& voice, const Stop& stop)
        : m_clearing(clearing), m_record(record), m_progress(progress), m_voice(voice), m_stop(stop)
    {}

    Cleared Run()
    {
        const auto began = m_clearing.now();
        m_result.walked = true;
        const std::size_t count = Count();
        if (count > 0 && !m_stop())
            m_voice.Say("clearing " + Pieces(count) + " that stopped runs left in " + Where());
        ClearAll(count);
        // The walk has ended: what the stopped runs left went, or was named.
        // Its last line comes after their entries went, however long that takes.
        if (m_stop() || !m_record.Forget(m_progress, m_voice, m_stop))
        {
            m_result.stopped = true;
            return m_result;
        }
        if (count > 0 || m_result.cleared > 0)
        {
            char took[32];
            std::snprintf(
                took, sizeof took, "%.1f s", std::chrono::duration<double>(m_clearing.now() - began).count());
            m_voice.Say("cleared " + Pieces(m_result.cleared) + " in " + took + StayingNote());
        }
        else if (m_result.staying > 0)
            m_voice.Say(Pieces(m_result.staying) + " that stopped runs left in " + Where() + Stay(m_result.staying) +
                        StayingNote(false));
        return m_result;
    }

private:
    static const char* Stay(std::size_t count) { return count == 1 ? " stays" : " stay"; }

    std::string Where() const { return m_clearing.installation.string(); }

    // Names a piece that stays, up to the bound.
    void Staying(const Leftover& leftover, const std::string& why)
    {
        m_progress.staying = ++m_result.staying;
        if (m_result.staying <= kMaxStayingLines)
            m_voice.Say("cannot clear " + leftover.piece.string() + ": " + why + "; it stays");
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

    // Where a walk is, for the voice; a stop ends it.
    WalkProgress Walked()
    {
        return [this](std::size_t folders, std::size_t entries) {
            m_progress.folders.store(folders, std::memory_order_relaxed);
            m_progress.entries.store(entries, std::memory_order_relaxed);
            return !m_stop();
        };
    }

    // The first walk: the pieces to clear, each that stays named.
    std::size_t Count()
    {
        m_progress.Begin(Progress::Step::Looking);
        std::size_t count = 0;
        LeftoversBelow walk(m_clearing.installation, kRunPieces, Walked());
        for (const Leftover& leftover : walk)
        {
            if (m_stop())
                break;
            const Decision decision = Decide(leftover);
            if (decision.act == Decision::Act::Stay)
                Staying(leftover, decision.why);
            else if (decision.act != Decision::Act::Leave)
                m_progress.found = ++count;
        }
        return count;
    }

    // The second walk: each piece cleared as it comes, what fails named.
    void ClearAll(std::size_t count)
    {
        if (count == 0 || m_stop())
            return;
        m_progress.toClear = count;
        m_progress.folders = 0;
        m_progress.entries = 0;
        m_progress.Begin(Progress::Step::Clearing);
        LeftoversBelow walk(m_clearing.installation, kRunPieces, Walked());
        for (const Leftover& leftover : walk)
        {
            if (m_stop())
                return;
            const Decision decision = Decide(leftover);
            // One that stays was named in the count.
            if (decision.act == Decision::Act::Stay || decision.act == Decision::Act::Leave)
                continue;
            if (m_stop())
                return;
            m_progress.InPiece(leftover.piece.string());
            const int error = Act(leftover, decision, [this](std::size_t read, std::size_t removed) {
                m_progress.pieceRead.store(read, std::memory_order_relaxed);
                m_progress.pieceRemoved.store(removed, std::memory_order_relaxed);
                return !m_stop();
            });
            m_progress.InPiece(std::nullopt);
            // A stop within its removal: what is left of it stays for the next start.
            if (error == ECANCELED)
                return;
            if (error != 0)
                Staying(leftover, std::strerror(error));
            else
                m_progress.cleared = ++m_result.cleared;
        }
    }

    const Clearing& m_clearing;
    const RunRecord& m_record;
    Progress& m_progress;
    TimedVoice& m_voice;
    const Stop& m_stop;
    Cleared m_result;
};
}

std::string ClearLeftover(const Leftover& leftover, bool& left)
{
    const Decision decision = Decide(leftover);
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
    return RunRecord::EnterIn(folder, run, nullptr);
}

Cleared ClearStoppedRuns(const Clearing& clearing)
{
    Progress progress(clearing.installation, clearing.now());
    std::optional<TimedVoice> own;
    if (!clearing.voice)
        own.emplace(clearing.say, nullptr, kClearingReportInterval,
            clearing.started ? *clearing.started : clearing.now(), clearing.now, clearing.wait);
    TimedVoice& voice = clearing.voice ? *clearing.voice : *own;
    // Its voice says how far it is from here to the end, whatever a call
    // below blocks in; the program's own reports come back after it.
    const ReportWhile reporting(voice, [&] { return progress.Line(clearing.now()); });
    const Stop stop = [&clearing] { return clearing.stopRequested && clearing.stopRequested(); };
    if (stop())
        return {.stopped = true};
    int error = 0;
    const Folder installation = OpenFolder(clearing.installation, error);
    if (!installation)
        return {};
    RunRecord record(installation, clearing.installation, progress, stop);
    if (record.Stopped())
        return {.stopped = true};
    // Entered before anything is cleared: a run stopped while it clears is
    // one more for the next start.
    record.Enter(ThisProcessIdentity().value_or(ProcessIdentity{::getpid()}), clearing.installation);
    if (!record.Problem().empty())
        voice.Say(record.Problem());
    if (!record.ShowsAStoppedRun() && !clearing.look)
        return {};
    return Clean(clearing, record, progress, voice, stop).Run();
}
}
