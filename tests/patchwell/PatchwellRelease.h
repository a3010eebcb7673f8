#pragma once

// The Patchwell program itself, run in a temporary installation folder against
// the test HTTP server, with the stand-in game playing `game`: the fixtures
// of the program's tests.
#include "Patchwell/FileList.h"
#include "PatchwellFixtures.h"
#include "TestSupport/ExfatMount.h"
#include "TestSupport/HttpTestServer.h"
#include "TestSupport/ProgramRun.h"
#include "os/LaunchToken.h"
#include "os/ReplacingFile.h"
#include "os/StoppedRuns.h"
#include "transfer/PercentEncode.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

namespace PatchwellTest
{
using TestSupport::HttpReply;
namespace fs = std::filesystem;
using Files = std::vector<std::string>;
using LineObserver = std::function<void(const std::string& line, pid_t patchwell)>;

// Runs "Patchwell" of the installation folder in that folder; `onStarted`
// hears its process id, every line it prints goes to `onLine` and into
// `output`. Returns the wait status.
inline int RunPatchwell(const std::string& install, std::string& output, const LineObserver& onLine = {},
    const std::function<void(pid_t patchwell)>& onStarted = {})
{
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, install.c_str());
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
    const std::string program = install + "/Patchwell";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    const int error = TestSupport::SpawnProgram(pid, program, argv, environ, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (error)
        throw std::runtime_error("cannot start Patchwell");
    if (onStarted)
        onStarted(pid);
    std::FILE* in = ::fdopen(pipe[0], "r");
    char* line = nullptr;
    std::size_t capacity = 0;
    for (ssize_t length; (length = ::getline(&line, &capacity, in)) > 0;)
    {
        std::string text(line, static_cast<std::size_t>(length));
        output += text;
        if (onLine)
            onLine(text, pid);
    }
    std::free(line);
    std::fclose(in);
    return WaitForChild(pid);
}

class PatchwellProgramSlowTest : public testing::Test
{
protected:
    PatchwellProgramSlowTest() = default;
    // The installation in a fresh folder below `parent`, on the file system that folder is on.
    explicit PatchwellProgramSlowTest(const std::string& parent) : install(parent) {}

    void SetUp() override
    {
        fs::copy_file(PATCHWELL_EXECUTABLE, install / "Patchwell");
        CopyStandInGame(install / "game");
        Configure("exe=game\ntempdir=download\npath=" + server.Url("/patch") + "\nversion_check=list.txt\n");
    }

    void Configure(const std::string& text) { WriteFile(install / "Patchwell.ccfg", text); }

    // Serves the file `name` at the address the updater asks for it by (its
    // bytes percent-encoded, as a name of any letters is).
    void Serve(const std::string& name, std::string body, int status = 200)
    {
        HttpReply reply;
        reply.status = status;
        reply.body = std::move(body);
        server.Route("GET", "/patch/" + transfer::PercentEncode(name, true), std::move(reply));
    }

    int Run(const LineObserver& onLine = {}, const std::function<void(pid_t patchwell)>& onStarted = {})
    {
        output.clear();
        return RunPatchwell(install.Path(), output, onLine, onStarted);
    }

    void StartGame() { m_game.emplace(install / "game"); }

    int WaitForGameToEnd() { return m_game->Wait(); }

    bool GameStillRunning() const { return m_game && m_game->StillRunning(); }

    // The paths the server was asked for since the given request, in order.
    Files PathsRequested(std::size_t from = 0) const
    {
        Files paths;
        const auto requests = server.Requests();
        for (std::size_t i = from; i < requests.size(); ++i)
            paths.push_back(requests[i].path);
        return paths;
    }

    std::string TokenLaunch() const { return install.Path() + "\t" + os::LaunchToken(); }

    TempFolder install;
    TestSupport::HttpTestServer server;
    std::string output;

private:
    std::optional<PatchwellTest::RunningGame> m_game;
};

using TestSupport::ProgramCommand;
using TestSupport::ProgramRun;

// A flush in a line of the fault library's log: it changes nothing that a
// kill just before it would not have found after the operation before.
inline bool IsFlush(const std::string& operation)
{
    return operation.find(" flush ") != std::string::npos || operation.find(" syncfs ") != std::string::npos;
}

// True when every run of the update reaches the logged operation, so that a
// sweep may fault its runs there. The record of runs (".runs") is the
// start-up clean-up's, not the update's: a run leaves it only at its end,
// and only where it can tell that no piece of its stays, which a file
// system that numbers a folder anew once it forgot it (exFAT through FUSE,
// under load) can keep it from telling. Its own tests fault it.
inline bool ReachedByEveryRun(const std::string& operation)
{
    const std::string record = "/" + std::string(os::kRunRecordName);
    for (auto at = operation.find(record); at != std::string::npos; at = operation.find(record, at + 1))
        if (const std::size_t end = at + record.size();
            end == operation.size() || operation[end] == '/' || operation[end] == ' ')
            return false;
    return true;
}

// `text`, a journal or the swap's mark, with each of its lines (but the
// last) as `rewrite` makes it (none, one or more lines, each ending in
// "\n"), the checksum on its last line made anew.
inline std::string Rewritten(const std::string& text, const std::function<std::string(const std::string& line)>& rewrite)
{
    if (text == "<missing>" || !text.ends_with('\n'))
        return text;
    const std::size_t lastLine = text.rfind('\n', text.size() - 2) + 1;
    std::string kept;
    std::istringstream lines(text.substr(0, lastLine));
    for (std::string line; std::getline(lines, line);)
        kept += rewrite(line);
    const std::string last = text.substr(lastLine);
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08lx",
        ::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(kept.data()), static_cast<uInt>(kept.size())));
    return kept + last.substr(0, last.find(' ') + 1) + crc + "\n";
}

// `text` as an earlier updater writes it: without its lines that begin with `kind`.
inline std::string WithoutLines(const std::string& text, std::string_view kind)
{
    return Rewritten(text, [kind](const std::string& line) { return line.starts_with(kind) ? "" : line + "\n"; });
}

// The lines of a file of operations logged by the fault library.
inline std::vector<std::string> LinesOf(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream text(ReadFile(path));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// The closing line of a run's output, without its line end.
inline std::string ClosingLine(const TestSupport::ProgramRun& run)
{
    const std::string text = run.output.ends_with('\n') ? run.output.substr(0, run.output.size() - 1) : run.output;
    return text.substr(text.rfind('\n') + 1);
}

// What the file system the updater's runs see refuses: the fault library
// makes it so in every run of a test (the logging run, the faulted run and
// the run after), so that they all see one file system.
enum class FileSystem
{
    // Nothing: the one the test runs on (ext4 and the like).
    AsItIs,
    // Hard links (EPERM) and a rename with flags such as "do not replace"
    // (EINVAL), as exFAT through FUSE refuses them.
    WithoutLinksOrNoReplaceRename,
};

// An installation at release 1, which the server may bring to release 2 and
// then 3: a file changed in a folder, one that stays, one that is new, a
// changed archive and the game's executable. A file holds "<name>@<value>",
// an archive entry "<entry>@<value of the archive>", and the game the program
// with "game@<value>" after it (bytes after a program do not keep it from
// running), as does the updater where a release brings one; so what a file
// holds tells which value it is of, and a run can be checked against the
// record it leaves.
class PatchwellReleaseSlowTest : public PatchwellProgramSlowTest
{
protected:
    using PatchwellProgramSlowTest::PatchwellProgramSlowTest;

    struct Entry
    {
        std::string name;
        // The value in releases 1, 2 and 3; nullptr: not in that release.
        const char* values[3];
    };
    inline static const std::vector<Entry> kEntries{{"./same.txt", {"1", "1", "1"}},
        {"./sub/c.txt", {"1", "2", "3"}}, {"./d.txt", {nullptr, "2", "3"}}, {"./pack.zip", {"1", "2", "3"}},
        {"./game", {"1", "2", "2"}}};
    inline static const std::vector<std::string> kPackEntries{"pack/one.txt", "pack/deeper/two.txt"};

    static const char* ValueIn(const Entry& entry, int release) { return entry.values[release - 1]; }

    static Entries ListOf(int release)
    {
        Entries list;
        for (const auto& entry : kEntries)
            if (const char* value = ValueIn(entry, release))
                list.emplace(entry.name, value);
        return list;
    }

    static std::string ListText(const Entries& list)
    {
        std::string text = "# release list\n"; // a comment line, which the reader passes over
        for (const auto& [name, value] : list)
            text += name + "," + value + "\n";
        return text;
    }

    // What the file at `path` of the installation holds at `value`. Made
    // once: the updater's is megabytes, asked for at every step of a loop.
    const std::string& ContentOf(const std::string& path, const std::string& value) const
    {
        auto [made, isNew] = m_contents.try_emplace({path, value});
        if (!isNew)
            return made->second;
        if (path == "game" || path == "Patchwell")
        {
            made->second = ReadFile(path == "game" ? gameProgram : PATCHWELL_EXECUTABLE);
            made->second += "\n" + path + "@" + value;
        }
        else
            made->second = path + "@" + value;
        // The same in every release: the releases' bytes of a file differ
        // in its last page where the fill comes before, else in its first.
        if (fill > 0 && !(path == "game" || path == "Patchwell"))
        {
            std::string filling(fill, '\0');
            for (std::size_t at = 0; at < fill; ++at)
                filling[at] = path[at % path.size()] ^ static_cast<char>(at * 131 >> 7);
            made->second = fillAround ? filling.substr(0, fill / 2) + made->second + filling.substr(fill / 2)
                           : fillBefore ? filling + made->second
                                        : made->second + filling;
        }
        return made->second;
    }

    void ServeRelease(int release)
    {
        Serve("list.txt", ListText(ListOf(release)));
        for (const auto& entry : kEntries)
        {
            const char* value = ValueIn(entry, release);
            if (!value)
                continue;
            const std::string path = Patchwell::FilePathOf(entry.name);
            if (path.ends_with(".zip"))
            {
                std::vector<TestSupport::ZipEntry> files;
                for (const auto& file : kPackEntries)
                    files.push_back({file, file + "@" + value});
                Serve(path, PatchwellTest::MakeZipBytes(files));
            }
            else
                Serve(path, ContentOf(path, value));
        }
    }

    // Release 1 in place and recorded, nothing else but the updater and the configuration.
    void InstallRelease1()
    {
        for (const auto& item : fs::directory_iterator(install.Path()))
            if (const auto name = item.path().filename(); name != "Patchwell" && name != "Patchwell.ccfg")
                fs::remove_all(item.path());
        for (const auto& [name, value] : ListOf(1))
        {
            const std::string path = Patchwell::FilePathOf(name);
            if (path.ends_with(".zip"))
                for (const auto& file : kPackEntries)
                    WriteFile(install / file, file + "@" + value);
            else
                WriteFile(install / path, ContentOf(path, value));
        }
        fs::permissions(install / "game", fs::perms(0755));
        WriteFile(install / "local_list.txt", ListText(ListOf(1)));
    }

    // Release 1 in place, and the server at release 2 with a new updater of
    // its own (the program with "Patchwell@2" after it); what that updater holds.
    const std::string& ServeRelease2WithANewUpdater()
    {
        InstallRelease1();
        ServeRelease(2);
        Serve("list.txt", ListText(ListOf(2)) + "./Patchwell,2\n");
        // Made once and routed again: tests call this at each of hundreds of
        // steps, and a copy of the updater's megabytes is fresh memory each time.
        if (!m_newUpdaterReply)
        {
            auto reply = std::make_shared<HttpReply>();
            reply->body = ContentOf("Patchwell", "2");
            m_newUpdaterReply = std::move(reply);
        }
        server.Route("GET", "/patch/Patchwell", m_newUpdaterReply);
        return ContentOf("Patchwell", "2");
    }

    using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // Sets what a run watches for, or sends it.
    using Adjust = std::function<void(ProgramCommand&)>;

    // Patchwell on the test's file system (`fileSystem`).
    ProgramRun RunPatchwell(Environment environment = {}, const Adjust& adjust = {})
    {
        return Start(std::move(environment), fileSystem != FileSystem::AsItIs, adjust);
    }

    // Patchwell with the fault library preloaded and these of its settings.
    ProgramRun RunFaulted(Environment faults, const Adjust& adjust = {})
    {
        return Start(std::move(faults), true, adjust);
    }

    // Calls `each` with the number of each logged operation from `first` to
    // `last` (counted from 1) that every run reaches and that is no flush, and
    // a context naming it ("<prefix> at operation <line>"); stops at the first
    // failure.
    void ForEachKillPoint(const std::vector<std::string>& operations, std::size_t first, std::size_t last,
        const std::string& prefix, const std::function<void(std::size_t n, const std::string& context)>& each)
    {
        for (std::size_t n = first; n <= last && n <= operations.size(); ++n)
        {
            if (IsFlush(operations[n - 1]) || !ReachedByEveryRun(operations[n - 1]))
                continue;
            each(n, prefix + " at operation " + operations[n - 1]);
            if (HasFailure())
                return;
        }
    }

    // Patchwell with the fault library, killed at its n-th file operation.
    ProgramRun RunKilledAt(std::size_t n, const Adjust& adjust = {})
    {
        return RunFaulted(
            {{"FILE_FAULTS_AT", std::to_string(n)}, {"FILE_FAULTS_SIGNAL", std::to_string(SIGKILL)}}, adjust);
    }

    // Brings release 1 towards release 2 and kills the run at its n-th file operation.
    void KillUpdateAt(std::size_t n)
    {
        InstallRelease1();
        ServeRelease(2);
        const ProgramRun killed = RunKilledAt(n);
        ASSERT_EQ(SIGKILL, killed.endingSignal) << killed.output;
    }

    // Brings release 1 to release 2 unfaulted; the file operations of the run,
    // one line each ("<n> <operation> <path> [<path>]"), or none when it failed.
    std::vector<std::string> UpdateLoggingEachFileOperation()
    {
        InstallRelease1();
        ServeRelease(2);
        const std::string log = install.Path() + ".operations";
        const ProgramRun run = RunFaulted({{"FILE_FAULTS_LOG", log}});
        std::vector<std::string> operations;
        std::istringstream lines(ReadFile(log));
        for (std::string line; std::getline(lines, line);)
            operations.push_back(line);
        fs::remove(log);
        EXPECT_EQ(0, run.exitCode) << run.output;
        EXPECT_EQ(ListOf(2), Record());
        return run.exitCode == 0 ? operations : std::vector<std::string>{};
    }

    // The sanitizer's options for the many runs of a sweep: the leak check
    // at each end is left to the other tests.
    static Environment WithoutLeakCheck()
    {
        const char* asan = std::getenv("ASAN_OPTIONS");
        return {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}};
    }

    // What a sweep of KilledAtEachOperation does beside the kill.
    struct Sweep
    {
        // How every run of the sweep is started.
        Adjust adjust;
        // The programs (in the installation) that start right after each kill.
        std::vector<std::string> programs{"game", "Patchwell"};
        // 0: each run is killed at its n-th file operation. Else no run is
        // killed: every change fails from its n-th operation on with this
        // errno (a disk that turns read-only or full mid-run), the run ends
        // by itself, and `failed` checks it; the rest is as after a kill.
        int failFrom = 0;
        std::function<void(const ProgramRun& run, const std::string& context)> failed;
        // What befalls the installation between the kill and the run that
        // ends whole: the runs it makes are the case's to check.
        std::function<void(const std::string& context)> afterKill;
        // What the case expects besides, once the run after the kill ended whole.
        std::function<void(const std::string& context)> alsoExpect;
        // The record that run leaves, where `afterKill` serves another
        // release; else the one the release leaves unfaulted.
        std::optional<Entries> recordAfter;
    };

    // A release killed at each of its file operations in turn (or, with
    // Sweep::failFrom, failing from each on), then run once more: the kill
    // leaves a game and an updater to start, and the next run ends with
    // every file as its record says (`expected`, what the release records
    // unfaulted), the updater that `prepare` gives in place and nothing left
    // behind. `prepare` puts the installation and the server where the
    // release begins, and gives the updater's content.
    void KilledAtEachOperation(
        const std::function<std::string()>& prepare, const Entries& expected, const std::string& what)
    {
        KilledAtEachOperation(prepare, expected, what, Sweep{});
    }

    void KilledAtEachOperation(const std::function<std::string()>& prepare, const Entries& expected,
        const std::string& what, const Sweep& sweep)
    {
        std::string updater;
        KilledAtEachOperation([&] { updater = prepare(); }, expected, updater, what, sweep);
    }

    // ... where the updater's content is known beforehand: `prepare` gives
    // nothing, and the updater holds `updater` once a run ends whole. A
    // sweep's hundreds of steps then copy none of the updater's megabytes,
    // each copy of which is fresh memory.
    void KilledAtEachOperation(const std::function<void()>& prepare, const Entries& expected,
        const std::string& updater, const std::string& what)
    {
        KilledAtEachOperation(prepare, expected, updater, what, Sweep{});
    }

    void KilledAtEachOperation(const std::function<void()>& prepare, const Entries& expected,
        const std::string& updater, const std::string& what, const Sweep& sweep)
    {
        const std::string log = install.Path() + ".operations";
        prepare();
        const ProgramRun logging = RunFaulted({{"FILE_FAULTS_LOG", log}}, sweep.adjust);
        const auto operations = LinesOf(log);
        fs::remove(log);
        ASSERT_EQ(0, logging.exitCode) << what << "\n" << logging.output;
        ASSERT_EQ(expected, Record()) << what;
        ASSERT_GT(operations.size(), 20u) << what;
        for (std::size_t n = 1; n <= operations.size(); ++n)
        {
            if (IsFlush(operations[n - 1]) || !ReachedByEveryRun(operations[n - 1]))
                continue;
            const std::string context =
                what +
                (sweep.failFrom
                        ? ", every change failing (" + std::string(std::strerror(sweep.failFrom)) + ") from operation "
                        : std::string(", killed at operation ")) +
                operations[n - 1];
            prepare();
            Environment faults = WithoutLeakCheck();
            if (sweep.failFrom)
                faults.emplace_back("FILE_FAULTS_FAIL_FROM", std::to_string(n) + ":" + std::to_string(sweep.failFrom));
            else
            {
                faults.emplace_back("FILE_FAULTS_AT", std::to_string(n));
                faults.emplace_back("FILE_FAULTS_SIGNAL", std::to_string(SIGKILL));
            }
            const ProgramRun interrupted = RunFaulted(std::move(faults), sweep.adjust);
            if (sweep.failFrom)
            {
                ASSERT_TRUE(interrupted.exitCode.has_value()) << context << "\n" << interrupted.output;
                if (sweep.failed)
                    sweep.failed(interrupted, context);
            }
            else
                ASSERT_EQ(SIGKILL, interrupted.endingSignal) << context << "\n" << interrupted.output;
            for (const auto& program : sweep.programs)
                EXPECT_TRUE(Startable(install / program)) << context << ": " << program;
            if (HasFailure())
                return;
            if (sweep.afterKill)
                sweep.afterKill(context);
            const ProgramRun next = RunPatchwell(WithoutLeakCheck(), sweep.adjust);
            ASSERT_EQ(0, next.exitCode) << context << "\n" << next.output;
            EXPECT_EQ(sweep.recordAfter.value_or(expected), Record()) << context;
            ExpectWholeAndAsRecorded(context + ", then run again");
            EXPECT_TRUE(FileHolds(install / "Patchwell", updater)) << context;
            EXPECT_TRUE(Startable(install / "Patchwell")) << context;
            EXPECT_EQ(Files{}, Leftovers()) << context;
            EXPECT_EQ(Files{}, Snapshot(install / "download")) << context;
            if (sweep.alsoExpect)
                sweep.alsoExpect(context);
            if (HasFailure())
                return;
        }
    }

    // The record of installed files as written, each name spelt as it is there.
    Entries Record() const { return EntriesOf(ReadFile(install / "local_list.txt")); }

    // Every file of release 1 is there, every file the record names holds
    // what the record says, and the game can be run.
    void ExpectWholeAndAsRecorded(const std::string& context) const
    {
        for (const auto& [name, value] : ListOf(1))
        {
            const std::string path = Patchwell::FilePathOf(name);
            for (const auto& file : path.ends_with(".zip") ? kPackEntries : std::vector<std::string>{path})
                EXPECT_NE("<missing>", ReadFile(install / file)) << context << ": " << file;
        }
        for (const auto& [name, value] : Record())
        {
            const std::string path = Patchwell::FilePathOf(name);
            if (path.ends_with(".zip"))
                for (const auto& file : kPackEntries)
                    EXPECT_EQ(file + "@" + value, ReadFile(install / file)) << context << ": recorded " << name << "," << value;
            else
                EXPECT_TRUE(FileHolds(install / path, ContentOf(path, value)))
                    << context << ": recorded " << name << "," << value;
        }
        if (keepsModes)
        {
            EXPECT_EQ(fs::perms(0755), fs::status(install / "game").permissions() & fs::perms::mask) << context;
        }
        else
        {
            EXPECT_TRUE(Startable(install / "game")) << context;
        }
    }

    // What the user meets after `run`: the release the game was started
    // with, told by the bytes at the name of every plain file of the list
    // (the programs' too) and by no file of another release standing beside
    // them (an archive's entries are unpacked and recorded before a swap
    // begins, and belong to no swap); 0 where the game was started with no
    // release whole, -1 where the run started none. "launches.txt" is
    // removed before the run.
    int StartedWith(const ProgramRun& run) const
    {
        if (run.output.find("the game is not started") != std::string::npos ||
            WaitForLaunches(install / "game", 1).empty())
            return -1;
        for (int release = 1; release <= 3; ++release)
        {
            bool whole = true;
            for (const auto& entry : kEntries)
            {
                const std::string path = Patchwell::FilePathOf(entry.name);
                if (path.ends_with(".zip"))
                    continue;
                const char* value = ValueIn(entry, release);
                whole = whole && (value ? FileHolds(install / path, ContentOf(path, value))
                                        : ReadFile(install / path) == "<missing>");
            }
            if (whole)
                return release;
        }
        return 0;
    }

    // A regular file (not a link) with its owner's execute bit: a program that can be started.
    static bool Startable(const std::string& path)
    {
        struct stat status
        {};
        return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & S_IXUSR);
    }

    // What the installation holds, kept aside in `folder` and put back: a
    // state that many runs lead to, met again by each of several follow-ups
    // (the same release served, a later one). The updater is left where it
    // is but `updaterToo` (a state a swap of the updater left).
    void Keep(const std::string& folder, bool updaterToo = false) const
    {
        fs::create_directories(folder);
        for (const auto& item : fs::directory_iterator(install.Path()))
            if (updaterToo || item.path().filename() != "Patchwell")
                fs::copy(item.path(), folder / item.path().filename(),
                    fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    void PutBack(const std::string& folder, bool updaterToo = false) const
    {
        for (const auto& item : fs::directory_iterator(install.Path()))
            if (updaterToo || item.path().filename() != "Patchwell")
                fs::remove_all(item.path());
        for (const auto& item : fs::directory_iterator(folder))
            fs::copy(item.path(), install / item.path().filename().string(),
                fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    // The swap's journal and mark, where they stand, written anew as an
    // earlier updater writes them: without their lines of the kinds given
    // (the sums of the files' bytes, "bytes " and "old ", say); with
    // `downloadSums`, its record of downloads without the sums of theirs.
    void AsAnEarlierUpdaterWroteThem(std::initializer_list<std::string_view> kinds, bool downloadSums = false) const
    {
        for (const auto& record : {install / "download/.swap", install / ".local_list.txt.swap"})
            if (fs::exists(record))
            {
                std::string text = ReadFile(record);
                for (const std::string_view kind : kinds)
                    text = WithoutLines(text, kind);
                WriteFile(record, text);
            }
        if (!downloadSums || !fs::exists(install / "download/.downloads"))
            return;
        std::string downloads;
        for (const auto& line : LinesOf(install / "download/.downloads"))
            if (!line.starts_with("bytes "))
                downloads += line + "\n";
        WriteFile(install / "download/.downloads", downloads);
    }

    // A run against `release` after a fault: it ends with 0, and leaves that
    // release whole, as recorded and with nothing left behind (a file new in
    // release 2 stays recorded when the list goes back to release 1).
    void ExpectARunAgainst(int release, const std::string& context, Environment environment = {})
    {
        ServeRelease(release);
        const ProgramRun rerun = RunPatchwell(std::move(environment));
        ASSERT_EQ(0, rerun.exitCode) << context << "\n" << rerun.output;
        ExpectWholeAndAsRecorded(context + ", then run again");
        auto expected = ListOf(release);
        if (const auto record = Record(); record.contains("./d.txt") && !expected.contains("./d.txt"))
            expected.emplace("./d.txt", "2");
        EXPECT_EQ(expected, Record()) << context << "\n" << rerun.output;
        EXPECT_EQ(Files{}, Leftovers()) << context;
        EXPECT_EQ(Files{}, Snapshot(install / "download")) << context;
    }

    // The next run finds the installation up to date: it ends with 0, says
    // so, and fetches nothing but the list.
    void ExpectTheNextRunUpToDate(const std::string& context)
    {
        const std::size_t before = server.RequestCount();
        const ProgramRun next = RunPatchwell();
        EXPECT_EQ(0, next.exitCode) << context << "\n" << next.output;
        EXPECT_EQ("the installation is up to date", ClosingLine(next)) << context << "\n" << next.output;
        EXPECT_EQ(Files{"/patch/list.txt"}, PathsRequested(before)) << context;
    }

    // The next run, against release 2, ends with 0 and leaves the installation
    // at release 2, whole, as recorded and with nothing left behind.
    void ExpectTheNextRunFinishes(const std::string& context)
    {
        const ProgramRun next = RunPatchwell();
        EXPECT_EQ(0, next.exitCode) << context << "\n" << next.output;
        EXPECT_EQ(ListOf(2), Record()) << context;
        ExpectWholeAndAsRecorded(context);
        EXPECT_EQ(Files{}, Leftovers()) << context;
    }

    // What a swap leaves behind for the next one (names with "_" or "new_" in
    // front), and pieces of files that never took their place (beside their
    // targets, or staged folders).
    Files Leftovers() const
    {
        Files leftovers;
        for (const auto& file : FilesBelow(install.Path()))
        {
            const fs::path path(file);
            const auto name = path.filename().string();
            bool piece = false;
            for (const auto& part : path)
                for (const os::PieceSuffix& form : os::kRunPieces)
                    piece = piece || os::IsLeftover(part.string(), form.suffix);
            if (name.starts_with("_") || name.starts_with("new_") || piece)
                leftovers.push_back(file);
        }
        return leftovers;
    }

    // Every file below the installation but the game's record of its starts,
    // as "path=content" (a program by its size), to tell whether a run changed
    // anything.
    Files State() const
    {
        Files files;
        for (auto& file : Snapshot(install.Path()))
        {
            const auto equals = file.find('=');
            if (file.starts_with("launches.txt="))
                continue;
            if (file.find('\0') != std::string::npos)
                file = file.substr(0, equals) + "=<" + std::to_string(file.size() - equals - 1) + " bytes>";
            files.push_back(std::move(file));
        }
        return files;
    }

    // The program the installation's game is of.
    std::string gameProgram = STANDIN_GAME_EXECUTABLE;
    // What the file system of every run of the test refuses; set before SetUp.
    FileSystem fileSystem = FileSystem::AsItIs;
    // Whether the installation's file system keeps a file's mode (exFAT shows every file as 0777).
    bool keepsModes = true;
    // Bytes each plain file of a release holds beside its name and value
    // (ContentOf), before them with `fillBefore`: files that arrive in many
    // pieces, each release's as long as the other's. Set before the first
    // ContentOf.
    std::size_t fill = 0;
    bool fillBefore = false;
    // Half the fill before them and half after: the releases' bytes differ
    // in the middle alone.
    bool fillAround = false;

private:
    ProgramRun Start(Environment environment, bool preloaded, const Adjust& adjust)
    {
        ProgramCommand command;
        command.program = install / "Patchwell";
        command.folder = install.Path();
        if (preloaded)
        {
            if (fileSystem == FileSystem::WithoutLinksOrNoReplaceRename)
                environment.insert(environment.begin(),
                    {{"FILE_FAULTS_NO_HARD_LINKS", "1"}, {"FILE_FAULTS_NO_RENAME_FLAGS", "1"}});
            // The run's own sanitizer options, or the test's.
            const char* asan = std::getenv("ASAN_OPTIONS");
            std::string options = asan ? asan : "";
            for (const auto& [name, value] : environment)
                if (name == "ASAN_OPTIONS" && value)
                    options = *value;
            environment.emplace_back("LD_PRELOAD", FILE_OPERATION_FAULTS);
            // The preload comes before the sanitizer's runtime, which it calls on to.
            environment.emplace_back("ASAN_OPTIONS", options + ":verify_asan_link_order=0");
        }
        command.environment = std::move(environment);
        if (adjust)
            adjust(command);
        return TestSupport::RunProgram(command);
    }

    mutable std::map<std::pair<std::string, std::string>, std::string> m_contents;
    std::shared_ptr<const HttpReply> m_newUpdaterReply;
};

// The exFAT a case asks for, mounted before the installation is made on it.
class ExfatIfAsked
{
protected:
    explicit ExfatIfAsked(bool asked)
    {
        if (asked)
            m_exfat.emplace();
    }

    // Where the installation is made.
    std::string Parent() const
    {
        return m_exfat && !m_exfat->Folder().empty() ? m_exfat->Folder() : fs::temp_directory_path().string();
    }

    // What this process lacks to mount the exFAT asked for, and why mounting
    // failed though nothing was missing; empty where none was asked for.
    std::string ExfatMissing() const { return m_exfat ? m_exfat->Missing() : std::string(); }
    std::string ExfatFailure() const { return m_exfat ? m_exfat->Failure() : std::string(); }

    // In a test's SetUp: where the exFAT asked for cannot be had, skips the
    // test (this process lacks what mounting needs) or fails it (mounting
    // failed); the test goes on unless testing::Test::IsSkipped() or
    // HasFatalFailure() says otherwise.
    void ExpectTheDiskAsked() const
    {
        if (const std::string missing = ExfatMissing(); !missing.empty())
            GTEST_SKIP() << "no exFAT to run on: this needs " << missing;
        ASSERT_EQ("", ExfatFailure()) << "cannot mount an exFAT";
    }

private:
    std::optional<TestSupport::ExfatMount> m_exfat;
};

// The lines of a run of Patchwell with the fault library logging each file
// operation; the number of the first that holds `text`, or 0.
inline std::size_t OperationHolding(const std::vector<std::string>& operations, const std::string& text)
{
    for (std::size_t n = 0; n < operations.size(); ++n)
        if (operations[n].find(text) != std::string::npos)
            return n + 1;
    return 0;
}
}
