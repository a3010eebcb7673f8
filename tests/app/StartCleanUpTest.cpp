// The start-up clean-up as a user meets it, through the real programs of an
// installation (the game, and the updater it starts): what it says on a slow
// disk and while one call blocks, what it does with a record of runs it
// cannot keep, with a user's folder or file at the record's name and with a
// user's folders that merely bear a piece's name, what it counts when a
// removal fails, what a piece that refuses its removal costs, and what a
// start after a clean-up killed in its walk finds.
#include "GameRun.h"

#include "os/ProcessIdentity.h"
#include "os/ReplacingFile.h"
#include "os/StoppedRuns.h"

#include "TestSupport/CaseName.h"
#include "TestSupport/EndedProcess.h"
#include "TestSupport/HttpTestServer.h"
#include "TestSupport/ProgramRun.h"
#include "TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using namespace GameTest;
namespace fs = std::filesystem;

// The lines of a run's output that are `line` whole, said by the updater
// (as it is) or by the game ("game: " before it).
std::size_t CountLines(const std::string& output, const std::string& line)
{
    std::size_t count = 0;
    std::istringstream lines(output);
    for (std::string said; std::getline(lines, said);)
        count += said == line;
    return count;
}

// Who says the clean-up's lines at a start: the updater at its own, the game
// with its name before them.
std::string SaidAt(Start start, const std::string& line)
{
    return start == Start::Patchwell ? line : "game: " + line;
}

// An installation of the game and the updater, its entry script ending the
// engine at once.
class StartCleanUpFixture
{
protected:
    StartCleanUpFixture()
    {
        InstallPrograms(installation.Path());
        installation.Write("SelvaneLua/main.lua", kEndAtOnce);
    }

    // A piece of the run that ended, made for `name` in `folder` with `suffix`.
    std::string PieceOf(const std::string& folder, const std::string& name, std::string_view suffix) const
    {
        return folder + "/" + os::TemporaryName(ended, name, suffix);
    }

    TestSupport::ProgramRun StartAs(Start start) const
    {
        return TestSupport::RunProgram(Started(installation.Path(), start));
    }

    TestSupport::TempFolder installation;
    const os::ProcessIdentity ended = TestSupport::EndedRun();
};

// A case of a table (with its `what`) at a start of the game or the updater.
template <typename Case>
struct AtStart
{
    Case c;
    Start start;
};

template <typename Case>
void PrintTo(const AtStart<Case>& c, std::ostream* os)
{
    *os << c.c.what << ", " << StartName(c.start);
}

// Each of the cases at each start.
template <typename Case, std::size_t Size>
std::vector<AtStart<Case>> AtEachStart(const Case (&cases)[Size])
{
    std::vector<AtStart<Case>> crossed;
    for (const Case& c : cases)
        for (const Start start : {Start::Game, Start::Patchwell})
            crossed.push_back({c, start});
    return crossed;
}

template <typename Case>
std::string AtStartName(const testing::TestParamInfo<AtStart<Case>>& info)
{
    return TestSupport::CaseName(std::string(info.param.c.what) + " " + StartName(info.param.start));
}

// What stands where the record of runs goes, someone else's.
struct ForeignRecord
{
    const char* what;
    // Made at ".runs" of the installation, `outside` a folder beside it.
    std::function<void(const std::string& record, const std::string& outside)> make;
    const char* kind;
};

class ForeignRecordTest : public StartCleanUpFixture, public testing::TestWithParam<AtStart<ForeignRecord>>
{};

// A file or a link where the record goes is no record: the start looks for
// what stopped runs left, as without one, says why in one line, and leaves
// it as it is (a link is not followed).
TEST_P(ForeignRecordTest, ARecordThatIsNoFolderMakesTheStartLookAndSayWhyOnce)
{
    const AtStart<ForeignRecord>& c = GetParam();
    TestSupport::TempFolder outside;
    c.c.make(installation / ".runs", outside.Path());
    const auto record = fs::symlink_status(installation / ".runs").type();
    const auto outsideBefore = outside.Snapshot();
    const std::string piece = PieceOf("sub", "a.txt", os::kWritePieceSuffix);
    installation.Write(piece, "a stopped run's");

    const TestSupport::ProgramRun run = StartAs(c.start);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(0, run.exitCode);
    const std::string why = "the record of runs " + installation.Path() + "/.runs is " + c.c.kind +
                            ", no folder of ours: it is left as it is, and this start looks for what stopped runs "
                            "left, as it would without a record";
    EXPECT_EQ(1u, CountLines(run.output, SaidAt(c.start, why)));
    EXPECT_EQ(1u,
        CountLines(run.output, SaidAt(c.start, "clearing 1 piece that stopped runs left in " + installation.Path())));
    EXPECT_FALSE(fs::exists(installation / piece));
    EXPECT_EQ(record, fs::symlink_status(installation / ".runs").type());
    EXPECT_EQ(outsideBefore, outside.Snapshot());
}

const ForeignRecord kForeignRecords[] = {
    {"a file", [](const std::string& record, const std::string&) { std::ofstream(record) << "a user's notes"; },
        "a file"},
    {"a link to a folder",
        [](const std::string& record, const std::string& outside) {
            // Where it leads holds what looks like a stopped run's entry.
            std::ofstream(outside + "/" + os::IdentityText(TestSupport::EndedRun()));
            fs::create_directory_symlink(outside, record);
        },
        "a link"},
};

INSTANTIATE_TEST_SUITE_P(
    Records, ForeignRecordTest, testing::ValuesIn(AtEachStart(kForeignRecords)), AtStartName<ForeignRecord>);

class UsersRunsFolderTest : public StartCleanUpFixture, public testing::TestWithParam<Start>
{};

// A user's own folder named ".runs" holds the record beside what the user
// keeps there: only entries in the record's own form (an empty file named
// by a run) are the record's. The user's files, folders and a folder named
// like an entry stay, and make no start look; a stopped run's entry does,
// once.
TEST_P(UsersRunsFolderTest, OnlyEntriesInTheRecordsFormAreTheRecords)
{
    const Start start = GetParam();
    installation.Write(".runs/notes.txt", "my notes");
    installation.Write(".runs/log.csv", "a,b\n");
    installation.Write(".runs/old/keep.txt", "kept");
    installation.Write(".runs/" + os::IdentityText(TestSupport::EndedRun()) + "/mine.txt", "a folder of mine");
    const auto users = RecordOf(installation);
    const std::string piece = PieceOf("sub", "a.txt", os::kWritePieceSuffix);
    installation.Write(piece, "no stopped run's, by the record");

    for (int i = 0; i < 2; ++i)
    {
        const TestSupport::ProgramRun run = StartAs(start);
        SCOPED_TRACE(run.output);
        EXPECT_EQ(0, run.exitCode);
        EXPECT_EQ(std::string::npos, run.output.find("clear")) << "start " << i;
        EXPECT_EQ(std::string::npos, run.output.find("looking")) << "start " << i;
        EXPECT_EQ(users, RecordOf(installation)) << "start " << i;
    }
    EXPECT_TRUE(fs::exists(installation / piece)) << "nothing was walked";

    ASSERT_EQ(0, os::EnterRun(installation.Path(), ended));
    const TestSupport::ProgramRun run = StartAs(start);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(
        1u, CountLines(run.output, SaidAt(start, "clearing 1 piece that stopped runs left in " + installation.Path())));
    EXPECT_FALSE(fs::exists(installation / piece));
    EXPECT_EQ(users, RecordOf(installation)) << "the entry went, the user's things stay";
}

INSTANTIATE_TEST_SUITE_P(Starts, UsersRunsFolderTest, testing::Values(Start::Game, Start::Patchwell),
    [](const testing::TestParamInfo<Start>& info) { return TestSupport::CaseName(StartName(info.param)); });

class RecordOfRootTest : public StartCleanUpFixture, public testing::TestWithParam<Start>
{};

// After one start as root, the record is root's (mode 0755): a user's run
// cannot enter itself there, so its kill would go unrecorded. Each start of
// the user's takes it as no record: it looks, and one line says why. Two
// later starts as root were killed: their entries cannot leave that record,
// which one line says at the first refusal.
TEST_P(RecordOfRootTest, ARunThatCannotEnterItselfLooksAndSaysSoOnce)
{
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to run the programs as a user whose rights bind them";
    const Start start = GetParam();
    const TestSupport::ProgramRun asRoot = StartAs(start);
    ASSERT_EQ(0, asRoot.exitCode) << asRoot.output;
    ASSERT_TRUE(fs::is_directory(installation / ".runs"));
    os::ProcessIdentity earlier = ended;
    --earlier.start;
    for (const os::ProcessIdentity& killed : {earlier, ended})
        ASSERT_EQ(0, os::EnterRun(installation.Path(), killed));
    // A user's run that was killed left its pieces, and no entry.
    const std::vector<std::string> pieces{
        PieceOf("sub", "a.txt", os::kWritePieceSuffix), PieceOf("download", "x.bin", os::kUpdatePieceSuffix)};
    for (const std::string& piece : pieces)
        installation.Write(piece, "a stopped run's");
    for (const auto& entry : fs::recursive_directory_iterator(installation.Path()))
    {
        if (const auto name = entry.path().filename(); name != "game" && name != "Patchwell" && name != ".runs")
        {
            ASSERT_EQ(0, ::lchown(entry.path().c_str(), kNobody, kNobody));
        }
    }
    ASSERT_EQ(0, ::chown(installation.Path().c_str(), kNobody, kNobody));

    const TestSupport::ProgramRun run = TestSupport::RunProgram(AsNobody(Started(installation.Path(), start)));
    SCOPED_TRACE(run.output);
    EXPECT_EQ(0, run.exitCode);
    const std::string why = "cannot enter this run in the record of runs " + installation.Path() +
                            "/.runs: Permission denied; this start looks for what stopped runs left, as it would "
                            "without a record";
    EXPECT_EQ(1u, CountLines(run.output, SaidAt(start, why)));
    EXPECT_EQ(1u,
        CountLines(run.output, SaidAt(start, "clearing 2 pieces that stopped runs left in " + installation.Path())));
    for (const std::string& piece : pieces)
        EXPECT_FALSE(fs::exists(installation / piece)) << piece;
    EXPECT_EQ(1u, CountLines(run.output, SaidAt(start, "cannot remove the stopped runs' entries from the record of "
                                                       "runs " +
                                                           installation.Path() +
                                                           "/.runs: Permission denied; they stay, so the next "
                                                           "start looks again")));
    EXPECT_EQ(2u, RecordOf(installation).size());
}

INSTANTIATE_TEST_SUITE_P(Starts, RecordOfRootTest, testing::Values(Start::Game, Start::Patchwell),
    [](const testing::TestParamInfo<Start>& info) { return TestSupport::CaseName(StartName(info.param)); });

// The same where entering fails for want of room: the installation on a
// full disk (a file system of its own with no inode left, mounted in the
// game's own mount namespace by a shell).
TEST(FullDiskStartTest, ARunThatCannotEnterItselfLooksAndSaysSoOnce)
{
    if (const auto why = TestSupport::NoPidNamespaces())
        GTEST_SKIP() << *why;
    TestSupport::TempFolder top;
    const std::string disk = top / "disk";
    fs::create_directories(disk);
    const std::string piece = os::TemporaryName(TestSupport::EndedRun(), "a.txt", os::kWritePieceSuffix);
    TestSupport::ProgramCommand command;
    command.program = kUnshare;
    command.environment = QuietEnvironment();
    command.arguments = {"--mount", "/bin/sh", "-c",
        "mount -t tmpfs -o size=1m,nr_inodes=32 tmpfs \"$1\" && cd \"$1\" && mkdir -p SelvaneLua sub .runs && "
        "echo 'cc.Director:getInstance():endToLua()' > SelvaneLua/main.lua && echo piece > \"sub/$4\" && "
        "i=0; while (: > fill$i) 2>/dev/null; do i=$((i+1)); done; "
        "\"$2\" \"$3\"; echo \"game ended with $?\"; echo \"left: $(ls -A sub)\"",
        "sh", disk, GAME_EXECUTABLE, std::string(os::kDefaultLaunchToken), piece};
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(1u, CountLines(run.output, "game: cannot enter this run in the record of runs " + disk +
                                             "/.runs: No space left on device; this start looks for what stopped "
                                             "runs left, as it would without a record"));
    EXPECT_EQ(1u, CountLines(run.output, "game: clearing 1 piece that stopped runs left in " + disk));
    EXPECT_EQ(1u, CountLines(run.output, "game ended with 0"));
    EXPECT_EQ(1u, CountLines(run.output, "left: "));
}

class PieceFormTest : public StartCleanUpFixture, public testing::TestWithParam<Start>
{};

// A folder that merely bears a piece's name is none of ours: a user's
// ".saves.2024-12.old/" with saves in it, "mods/.textures.2023-1.tmp/"
// with textures, a set-aside piece's folder of a stopped run holding a file
// of the user's beside its own. Each is left as it is, whatever the walk
// clears beside it: a stopped run's piece, and a set-aside piece folder
// holding its one file, which gets its name back.
TEST_P(PieceFormTest, FoldersThatOnlyBearAPiecesNameAreLeftAlone)
{
    const Start start = GetParam();
    ASSERT_EQ(0, os::EnterRun(installation.Path(), ended));
    for (const char* save : {"1.sav", "2.sav", "3.sav"})
        installation.Write(std::string(".saves.2024-12.old/") + save, save);
    for (const char* texture : {"a.png", "b.png", "c.png"})
        installation.Write(std::string("mods/.textures.2023-1.tmp/") + texture, texture);
    // A name whose piece would be cut: the piece is a folder of that name.
    const std::string longName(240, 'l');
    const std::string crowded = PieceOf("crowded", longName, os::kOldPieceSuffix);
    ASSERT_NE(std::string::npos, crowded.rfind('+')) << "a piece folder";
    installation.Write(crowded + "/" + longName, "the old copy");
    installation.Write(crowded + "/readme.txt", "a user's");
    const std::vector<std::string> usersFolders{".saves.2024-12.old", "mods", "crowded"};
    const auto snapshot = [&] {
        std::vector<std::string> entries;
        for (const std::string& folder : usersFolders)
            for (const std::string& entry : installation.Snapshot(folder))
                entries.push_back(folder + "/" + entry);
        return entries;
    };
    const auto users = snapshot();
    const std::string partial = PieceOf("sub", "a.txt", os::kWritePieceSuffix);
    installation.Write(partial, "a stopped run's");
    const std::string aside = PieceOf("kept", longName, os::kOldPieceSuffix);
    installation.Write(aside + "/" + longName, "set aside");

    const TestSupport::ProgramRun run = StartAs(start);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(1u,
        CountLines(run.output, SaidAt(start, "clearing 2 pieces that stopped runs left in " + installation.Path())));
    EXPECT_EQ("set aside", installation.Read("kept/" + longName));
    EXPECT_EQ(std::vector<std::string>{}, HiddenBelow(installation / "kept"));
    EXPECT_FALSE(fs::exists(installation / partial));
    EXPECT_EQ(users, snapshot());
}

INSTANTIATE_TEST_SUITE_P(Starts, PieceFormTest, testing::Values(Start::Game, Start::Patchwell),
    [](const testing::TestParamInfo<Start>& info) { return TestSupport::CaseName(StartName(info.param)); });

class FailedRemovalTest : public StartCleanUpFixture, public testing::TestWithParam<Start>
{};

// A stopped run's piece whose removal fails is named once with the system's
// reason and not counted as cleared.
TEST_P(FailedRemovalTest, APieceWhoseRemovalFailsIsNamedAndNotCounted)
{
    const Start start = GetParam();
    ASSERT_EQ(0, os::EnterRun(installation.Path(), ended));
    const std::string failing = PieceOf("sub", "a.txt", os::kWritePieceSuffix);
    const std::string going = PieceOf("sub", "b.txt", os::kWritePieceSuffix);
    installation.Write(failing, "a stopped run's");
    installation.Write(going, "a stopped run's");

    TestSupport::ProgramCommand command = Started(installation.Path(), start);
    for (const auto& setting :
        Faulted({{"FILE_FAULTS_FAIL", "/.a.txt.:" + std::to_string(EIO)}, {"FILE_FAULTS_FAIL_ONLY", "delete"}}))
        command.environment.push_back(setting);
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(1u, CountLines(run.output,
                      SaidAt(start, "cannot clear " + installation / failing + ": Input/output error; it stays")));
    EXPECT_NE(std::string::npos, run.output.find(SaidAt(start, "cleared 1 piece in ")));
    EXPECT_NE(std::string::npos, run.output.find(" s; 1 stays (named above)\n"));
    EXPECT_TRUE(fs::exists(installation / failing));
    EXPECT_FALSE(fs::exists(installation / going));
}

INSTANTIATE_TEST_SUITE_P(Starts, FailedRemovalTest, testing::Values(Start::Game, Start::Patchwell),
    [](const testing::TestParamInfo<Start>& info) { return TestSupport::CaseName(StartName(info.param)); });

class OwnPieceTest : public StartCleanUpFixture, public testing::Test
{};

// A run whose own piece stays (a write that failed, its piece not removed)
// keeps its entry in the record at its end: the next start looks, and
// clears it.
TEST_F(OwnPieceTest, ARunWhoseOwnPieceStaysKeepsItsEntryForTheNextStart)
{
    TestSupport::ProgramCommand command = Started(installation.Path(), Start::Game);
    for (const auto& setting : Faulted({{"FILE_FAULTS_FAIL", "/.UserDefault.xml.:" + std::to_string(EIO)},
             {"FILE_FAULTS_FAIL_ONLY", "rename,delete"}}))
        command.environment.push_back(setting);
    std::optional<os::ProcessIdentity> run;
    command.onLine = [&](const std::string&, pid_t pid) {
        if (!run)
            run = os::ProcessIdentityOf(pid);
    };
    const TestSupport::ProgramRun failed = TestSupport::RunProgram(command);
    SCOPED_TRACE(failed.output);
    EXPECT_EQ(0, failed.exitCode);
    const std::vector<std::string> left = HiddenBelow(installation.Path());
    ASSERT_EQ(1u, left.size()) << "the write's piece";
    ASSERT_TRUE(left[0].starts_with(".UserDefault.xml.")) << left[0];
    ASSERT_TRUE(run);
    EXPECT_EQ(std::vector<std::string>{os::IdentityText(*run) + "="}, RecordOf(installation));

    const TestSupport::ProgramRun next = StartAs(Start::Game);
    SCOPED_TRACE(next.output);
    EXPECT_EQ(0, next.exitCode);
    EXPECT_EQ(1u, CountLines(next.output, "game: clearing 1 piece that stopped runs left in " + installation.Path()));
    EXPECT_EQ(std::vector<std::string>{}, HiddenBelow(installation.Path()));
    EXPECT_EQ(std::vector<std::string>{}, RecordOf(installation));
}

// On a slow disk (every read of the installation takes 2 ms), the start says
// a line at least every 5 s from the moment it began to the first line of
// the scripts, whatever the clean-up does: walk a large installation, or
// remove a large piece. The bound allows the hand-over to the updater and a
// loaded machine a second more.
constexpr int kSlowReadsPerSecond = 500;
constexpr auto kLongestSilence = 6s;

struct SlowDisk
{
    const char* what;
    // What the stopped run left in the installation, its entry made.
    std::function<void(const TestSupport::TempFolder& installation, const os::ProcessIdentity& ended)> leave;
};

void PrintTo(const SlowDisk& disk, std::ostream* os)
{
    *os << disk.what;
}

const SlowDisk kSlowDisks[] = {
    // Each walk reads over 8 s.
    {"a long walk",
        [](const TestSupport::TempFolder& installation, const os::ProcessIdentity& ended) {
            for (int folder = 0; folder < 40; ++folder)
            {
                const fs::path at = installation / ("d" + std::to_string(folder));
                fs::create_directories(at);
                for (int file = 0; file < 100; ++file)
                    std::ofstream(at / ("f" + std::to_string(file)));
            }
            installation.Write("d7/" + os::TemporaryName(ended, "f7", os::kWritePieceSuffix), "partial");
        }},
    // Its removal reads over 8 s.
    {"a large piece",
        [](const TestSupport::TempFolder& installation, const os::ProcessIdentity& ended) {
            const fs::path staging =
                installation / ("Cnt/" + os::TemporaryName(ended, std::string(os::kStagingName), os::kStagingSuffix));
            fs::create_directories(staging);
            for (int file = 0; file < 2000; ++file)
                std::ofstream(staging / ("e" + std::to_string(file)));
        }},
};

class SlowDiskStart : public StartCleanUpFixture
{
protected:
    void ExpectNoLongSilence(Start start, const SlowDisk& disk)
    {
        const os::ProcessIdentity stopped = TestSupport::EndedRun();
        disk.leave(installation, stopped);
        ASSERT_EQ(0, os::EnterRun(installation.Path(), stopped));
        installation.Write("SelvaneLua/main.lua", "release_print('the first script line')\n" + std::string(kEndAtOnce));
        TestSupport::ProgramCommand command = Started(installation.Path(), start);
        for (const auto& setting :
            Faulted({{"FILE_FAULTS_SLOW_READS", installation.Path() + ":" + std::to_string(kSlowReadsPerSecond)}}))
            command.environment.push_back(setting);
        std::mutex mutex;
        std::vector<std::pair<std::chrono::steady_clock::duration, std::string>> lines;
        bool scriptSpoke = false;
        const auto began = std::chrono::steady_clock::now();
        command.onLine = [&](const std::string& line, pid_t) {
            std::lock_guard lock(mutex);
            if (!scriptSpoke)
                lines.emplace_back(std::chrono::steady_clock::now() - began, line);
            scriptSpoke = scriptSpoke || line.find("the first script line") != std::string::npos;
        };
        command.limit = 120s;
        const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
        std::ostringstream timeline;
        for (const auto& [at, line] : lines)
            timeline << std::chrono::duration<double>(at).count() << " s: " << line;
        SCOPED_TRACE(timeline.str());
        EXPECT_EQ(0, run.exitCode) << run.output;
        ASSERT_TRUE(scriptSpoke);
        EXPECT_NE(std::string::npos, run.output.find("cleared 1 piece in "));
        // From the program's first line on: before it, the system loads the
        // program, which says nothing of it.
        ASSERT_FALSE(lines.empty());
        auto last = lines.front().first;
        for (const auto& [at, line] : lines)
        {
            EXPECT_LE(at - last, kLongestSilence) << "silent before: " << line;
            last = at;
        }
    }
};

class GameStartOnASlowDiskSlowTest : public SlowDiskStart, public testing::TestWithParam<SlowDisk>
{};

TEST_P(GameStartOnASlowDiskSlowTest, ALineComesAtLeastEveryFiveSecondsUpToTheScripts)
{
    ExpectNoLongSilence(Start::Game, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Disks, GameStartOnASlowDiskSlowTest, testing::ValuesIn(kSlowDisks),
    [](const testing::TestParamInfo<SlowDisk>& info) { return TestSupport::CaseName(info.param.what); });

// The same the usual way: the updater clears, and the game it starts.
class UsualStartOnASlowDiskSlowTest : public SlowDiskStart, public testing::TestWithParam<SlowDisk>
{};

TEST_P(UsualStartOnASlowDiskSlowTest, ALineComesAtLeastEveryFiveSecondsUpToTheScripts)
{
    ExpectNoLongSilence(Start::Usual, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Disks, UsualStartOnASlowDiskSlowTest, testing::ValuesIn(kSlowDisks),
    [](const testing::TestParamInfo<SlowDisk>& info) { return TestSupport::CaseName(info.param.what); });

// Stopped runs other than `ended`, for a large record: the same process id
// with earlier starts, none of which runs now.
std::vector<os::ProcessIdentity> StoppedRunsBefore(const os::ProcessIdentity& ended, int count)
{
    std::vector<os::ProcessIdentity> runs;
    for (int i = 1; i <= count; ++i)
    {
        os::ProcessIdentity run = ended;
        run.start -= static_cast<decltype(run.start)>(i);
        runs.push_back(run);
    }
    return runs;
}

// The staging folder a killed unpack left in "Cnt", of `entries` files
// named e0, e1...; its path in the installation.
std::string LeaveStaging(const TestSupport::TempFolder& installation, const os::ProcessIdentity& ended, int entries)
{
    const std::string staging = "Cnt/" + os::TemporaryName(ended, std::string(os::kStagingName), os::kStagingSuffix);
    fs::create_directories(installation / staging);
    for (int i = 0; i < entries; ++i)
        std::ofstream(installation / (staging + "/e" + std::to_string(i)));
    return staging;
}

constexpr int kStagedEntries = 1000;

// How a removal is refused: by a failing disk, or because the folder is
// another user's.
struct Refusal
{
    const char* what;
    const char* reason;
    // The programs run as "nobody", the staging folder root's.
    bool asNobody;
};

const Refusal kRefusals[] = {
    {"a failing disk", "Input/output error", false}, {"another user's folder", "Permission denied", true}};

class RefusingPieceTest : public StartCleanUpFixture, public testing::TestWithParam<AtStart<Refusal>>
{};

// A stopped unpack's staging folder whose entries refuse to go (a root's
// start killed, a failing disk) is found so at its first refusal: one entry
// is tried, whatever their number, and the folder is named once with the
// system's reason and left. The stopped run's entry leaves the record all
// the same.
TEST_P(RefusingPieceTest, AFolderThatRefusesItsEntriesIsTriedOnceAndNamed)
{
    const AtStart<Refusal>& c = GetParam();
    if (c.c.asNobody && (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")))
        GTEST_SKIP() << "needs root and setpriv to run the programs as a user whose rights bind them";
    ASSERT_EQ(0, os::EnterRun(installation.Path(), ended));
    const std::string staging = LeaveStaging(installation, ended, kStagedEntries);
    TestSupport::TempFolder logs;
    ASSERT_EQ(0, ::chmod(logs.Path().c_str(), 0777));
    const std::string log = logs / "operations.log";
    const std::string reads = logs / "reads.log";
    std::vector<std::pair<std::string, std::optional<std::string>>> faults{
        {"FILE_FAULTS_LOG", log}, {"FILE_FAULTS_READS_LOG", reads}};
    TestSupport::ProgramCommand command = Started(installation.Path(), c.start);
    if (c.c.asNobody)
    {
        for (const auto& entry : fs::recursive_directory_iterator(installation.Path()))
        {
            if (const auto name = entry.path().filename(); name != "game" && name != "Patchwell")
            {
                ASSERT_EQ(0, ::lchown(entry.path().c_str(), kNobody, kNobody));
            }
        }
        ASSERT_EQ(0, ::chown(installation.Path().c_str(), kNobody, kNobody));
        for (const auto& entry : fs::recursive_directory_iterator(installation / staging))
            ASSERT_EQ(0, ::lchown(entry.path().c_str(), 0, 0));
        ASSERT_EQ(0, ::chown((installation / staging).c_str(), 0, 0));
        ASSERT_EQ(0, ::chmod((installation / staging).c_str(), 0755));
        command = AsNobody(command);
        // The preload goes to the program after setpriv, which would take it
        // out of the environment for its own; a copy the user may read, as
        // the build's folder may be root's alone.
        const std::string library = logs / "file_operation_faults.so";
        fs::copy_file(FILE_OPERATION_FAULTS, library);
        ASSERT_EQ(0, ::chmod(library.c_str(), 0755));
        std::vector<std::string> preloaded{"/usr/bin/env"};
        for (const auto& [name, value] : Faulted(faults))
            preloaded.push_back(name + "=" + (name == "LD_PRELOAD" ? library : value.value_or("")));
        const auto program = command.arguments.begin() + 3;
        command.arguments.insert(program, preloaded.begin(), preloaded.end());
    }
    else
    {
        faults.emplace_back("FILE_FAULTS_FAIL", fs::path(staging).filename().string() + ":" + std::to_string(EIO));
        faults.emplace_back("FILE_FAULTS_FAIL_ONLY", "delete");
        for (const auto& setting : Faulted(faults))
            command.environment.push_back(setting);
    }

    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(1u, CountLines(run.output,
                      SaidAt(c.start, "cannot clear " + installation / staging + ": " + c.c.reason + "; it stays")));
    EXPECT_NE(std::string::npos, run.output.find(" s; 1 stays (named above)\n"));
    std::ifstream operations(log);
    std::size_t tried = 0;
    for (std::string line; std::getline(operations, line);)
        tried += line.find(" delete " + installation / staging + "/") != std::string::npos;
    EXPECT_EQ(1u, tried) << "its cost does not grow with its size";
    std::ifstream listed(reads);
    std::size_t entriesRead = 0;
    for (std::string line; std::getline(listed, line);)
        entriesRead += line == "readdir " + installation / staging;
    EXPECT_TRUE(entriesRead > 0 && entriesRead < 10) << entriesRead << " entries of its listing read: not it whole";
    EXPECT_EQ(static_cast<std::size_t>(kStagedEntries), installation.Snapshot(staging).size());
    EXPECT_EQ(std::vector<std::string>{}, RecordOf(installation));
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusingPieceTest, testing::ValuesIn(AtEachStart(kRefusals)), AtStartName<Refusal>);

// A call of the start that blocks, made so on purpose (FILE_FAULTS_BLOCK:
// it waits until the test has heard what it waits for), as one call on a
// failing disk blocks for many seconds: before the clean-up, in it, and after
// it up to the scripts.
struct BlockedCall
{
    const char* what;
    // The path in the installation whose calls block, beside a piece a
    // stopped run left; empty where `leave` gives it.
    std::string blocked;
    // The line the start's voice says while it blocks, as a pattern ("%s"
    // for the installation).
    const char* heard;
    // The starts whose calls these are.
    std::vector<Start> starts{Start::Game, Start::Patchwell};
    // Heard before the clean-up's last line, which comes once the call went on.
    bool beforeTheCleanUpsEnd = true;
    // Leaves what the stopped run `ended` left instead, and gives the path
    // whose calls block.
    std::function<std::string(const TestSupport::TempFolder& installation, const os::ProcessIdentity& ended)> leave =
        {};
};

// A piece a stopped run left in "Data/sub", for the clean-up to clear.
void LeavePiece(const TestSupport::TempFolder& installation, const os::ProcessIdentity& ended)
{
    installation.Write("Data/sub/" + os::TemporaryName(ended, "a.txt", os::kWritePieceSuffix), "partial");
}

const std::vector<Start> kGame{Start::Game};
const std::vector<Start> kPatchwell{Start::Patchwell};
const std::vector<Start> kBoth{Start::Game, Start::Patchwell};

const BlockedCall kBlockedCalls[] = {
    {"the look for the entry script", "SelvaneLua/main.lua",
        R"(looking for the entry script SelvaneLua/main\.lua in %s \(\d+ s\))", kGame},
    {"the configuration's reading", "Patchwell.ccfg", R"(reading the configuration %s/Patchwell\.ccfg \(\d+ s\))",
        kPatchwell},
    {"the reading of the record of installed files", "local_", R"(reading the records of the update in %s \(\d+ s\))",
        kPatchwell},
    {"the unpack folder's removal", "download/.unpack", R"(removing the unpack folder %s/download/\.unpack \(\d+ s\))",
        kPatchwell},
    {"the record's reading", std::string(os::kRunRecordName),
        R"(reading the record of runs %s/\.runs: \d+ entr(y|ies) read \(\d+ s\))"},
    {"the walk", "Data/sub",
        R"(looking for what stopped runs left in %s: \d+ folders? and \d+ entr(y|ies) read, \d+ pieces? found so far \(\d+ s\))"},
    {"a large piece's removal", "",
        R"(cleared 0 of 1 piece; %s/Cnt/\.unzip\.[^/]*\.staging: \d+ entr(y|ies) read, \d+ removed so far \(\d+ s\))",
        kBoth, true,
        [](const TestSupport::TempFolder& installation, const os::ProcessIdentity& ended) {
            return installation / (LeaveStaging(installation, ended, 200) + "/e100");
        }},
    {"the record's emptying", "",
        R"(removing the entries of the stopped runs from the record of runs %s/\.runs: \d+ of 301 removed so far \(\d+ s\))",
        kBoth, true,
        [](const TestSupport::TempFolder& installation, const os::ProcessIdentity& ended) {
            LeavePiece(installation, ended);
            const std::vector<os::ProcessIdentity> runs = StoppedRunsBefore(ended, 300);
            for (const os::ProcessIdentity& run : runs)
                installation.Write(std::string(os::kRunRecordName) + "/" + os::IdentityText(run), "");
            return installation / (std::string(os::kRunRecordName) + "/" + os::IdentityText(runs[150]));
        }},
    {"a component's readying", "SelvaneLua/WebEnvironment.xml",
        R"(starting in %s: waiting for the component Environment to be ready \(\d+ s\))", kGame, false},
};

// A start of a program over a call that blocks, in an installation of its own.
class BlockedCallStart : public StartCleanUpFixture
{
public:
    // However long one call blocks, the program's start says what it waits
    // on: the case waits for that line while the call blocks, and only then
    // lets the call go on. The clean-up's last line comes once all of it is
    // done, the stopped runs' entries removed from the record too.
    void ExpectHeardWhileItBlocks(Start start, const BlockedCall& call)
    {
        const std::string what = std::string(call.what) + ", " + StartName(start);
        ASSERT_EQ(0, os::EnterRun(installation.Path(), ended)) << what;
        std::string blocked = installation / call.blocked;
        if (call.leave)
            blocked = call.leave(installation, ended);
        else
            LeavePiece(installation, ended);
        TestSupport::TempFolder released;
        const std::string release = released / "release";
        TestSupport::ProgramCommand command = Started(installation.Path(), start);
        for (const auto& setting : Faulted({{"FILE_FAULTS_BLOCK", blocked + ":" + release}}))
            command.environment.push_back(setting);
        // The library's regex compiler writes to data of its own: one
        // pattern is compiled at a time.
        static std::mutex compiling;
        const std::regex heard = [&] {
            std::lock_guard lock(compiling);
            std::string pattern = SaidAt(start, call.heard);
            pattern.replace(pattern.find("%s"), 2,
                std::regex_replace(installation.Path(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"));
            return std::regex(pattern);
        }();
        std::mutex mutex;
        std::optional<std::size_t> said;
        std::optional<std::size_t> cleared;
        std::size_t lines = 0;
        command.onLine = [&](const std::string& line, pid_t) {
            std::lock_guard lock(mutex);
            ++lines;
            if (!cleared && line.starts_with(SaidAt(start, "cleared 1 piece in ")))
                cleared = lines;
            if (said || !std::regex_match(line.substr(0, line.find_last_not_of('\n') + 1), heard))
                return;
            said = lines;
            std::ofstream(release) << "heard";
        };
        command.limit = 30s;
        const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
        SCOPED_TRACE(what + ":\n" + run.output);
        ASSERT_TRUE(said) << "nothing said while " << call.what << " blocked";
        EXPECT_EQ(0, run.exitCode);
        ASSERT_TRUE(cleared);
        EXPECT_EQ(call.beforeTheCleanUpsEnd, *said < *cleared);
        EXPECT_EQ(std::vector<std::string>{}, HiddenBelow(installation.Path()));
        EXPECT_EQ(std::vector<std::string>{}, RecordOf(installation));
    }
};

// Each blocked call at the start of the game and of the updater. The cases
// run at once, each in an installation of its own: each waits out the
// interval before its line, and the waits need not follow one another.
TEST(VoiceSlowTest, EachProgramSaysWhatItWaitsOnWhileOneCallBlocks)
{
    std::vector<std::future<void>> cases;
    for (const BlockedCall& call : kBlockedCalls)
        for (const Start start : call.starts)
            cases.push_back(std::async(std::launch::async, [start, &call] {
                BlockedCallStart one;
                one.ExpectHeardWhileItBlocks(start, call);
            }));
    for (auto& each : cases)
        each.get();
}

class SlowSettingsTest : public StartCleanUpFixture, public testing::Test
{};

// A settings server that does not answer keeps the environment from being
// ready, and with it every component that waits on it (the device utility,
// the first of them by id): the game's voice names the environment, the one
// they all wait on, and not the first of those waiting on it.
TEST_F(SlowSettingsTest, TheGameNamesTheComponentTheOthersWaitOn)
{
    TestSupport::HttpTestServer settings;
    TestSupport::HttpReply stalled;
    stalled.stall = true;
    // The testing environment's settings come from the test content host;
    // without settings of its own yet, the installation asks for those of
    // the version folder "production".
    settings.Route("GET", "/Game/Kesh_mobile_test/data/production/Selvane/SelvaneLua/Setting.xml", stalled);
    installation.Write("SelvaneLua/WebEnvironment.xml", "<Environment><name>testing</name></Environment>");
    TestSupport::ProgramCommand command = Started(installation.Path(), Start::Game);
    for (auto& [name, value] : command.environment)
        if (name == "VELMORA_TEST_CONTENT_HOST")
            value = settings.Url("");
    const std::regex waiting(R"(game: starting in .*: waiting for the component (\w+) to be ready \(\d+ s\))");
    std::mutex mutex;
    std::optional<std::string> awaited;
    command.onLine = [&](const std::string& line, pid_t) {
        std::smatch match;
        const std::string said = line.substr(0, line.find_last_not_of('\n') + 1);
        std::lock_guard lock(mutex);
        if (!awaited && std::regex_match(said, match, waiting))
            awaited = match[1];
    };
    // Once it has said so, the wait is over for the test.
    command.signalWhen = [&] {
        std::lock_guard lock(mutex);
        return awaited.has_value();
    };
    command.signal = SIGKILL;
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    std::string asked;
    for (const auto& request : settings.Requests())
        asked += " " + request.path;
    ASSERT_TRUE(awaited) << run.output << "\nasked for:" << asked;
    EXPECT_EQ("Environment", *awaited) << run.output;
}

class HeldLineTest : public StartCleanUpFixture, public testing::Test
{};

// Outside a terminal the updater writes the lines of a few milliseconds at
// once; a line said right after another still reaches its log when it is
// said, though the call after it blocks: here the clean-up names a piece
// that stays, says at once how many it clears, and the removal's first call
// blocks until the test has that line.
TEST_F(HeldLineTest, TheUpdatersLineReachesTheLogThoughTheNextCallBlocks)
{
    ASSERT_EQ(0, os::EnterRun(installation.Path(), ended));
    installation.Write("dir/" + os::TemporaryName(ended, std::string(228, 'c'), os::kOldPieceSuffix), "the only copy");
    const std::string staging = LeaveStaging(installation, ended, 3);
    TestSupport::TempFolder released;
    const std::string release = released / "release";
    TestSupport::ProgramCommand command = Started(installation.Path(), Start::Patchwell);
    for (const auto& setting : Faulted({{"FILE_FAULTS_BLOCK", installation / staging + "/e:" + release}}))
        command.environment.push_back(setting);
    const std::string clearing = "clearing 1 piece that stopped runs left in " + installation.Path();
    command.onLine = [&](const std::string& line, pid_t) {
        if (line == clearing + "\n")
            std::ofstream(release) << "heard";
    };
    command.limit = 30s;
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(0, run.exitCode);
    const auto said = run.output.find(clearing + "\n");
    ASSERT_NE(std::string::npos, said);
    EXPECT_EQ(said + clearing.size() + 1, run.output.find("cleared 1 piece in ", said))
        << "the next line is its end: no report of the clean-up's had to carry it to the log";
}

class KilledCleanUpTest : public StartCleanUpFixture, public testing::Test
{};

// A clean-up killed in its walk, at the removal of one of three pieces,
// leaves the stopped run's entry in the record, and its own: the next start
// looks, and clears the rest.
TEST_F(KilledCleanUpTest, AStartAfterAKillInTheWalkClearsTheRest)
{
    ASSERT_EQ(0, os::EnterRun(installation.Path(), ended));
    std::vector<std::string> pieces;
    for (const char* folder : {"a", "b", "c"})
    {
        pieces.push_back(PieceOf(folder, "f.txt", os::kWritePieceSuffix));
        installation.Write(pieces.back(), "a stopped run's");
    }
    TestSupport::ProgramCommand command = Started(installation.Path(), Start::Game);
    for (const auto& setting :
        Faulted({{"FILE_FAULTS_AT_PATH", installation / pieces[1]}, {"FILE_FAULTS_SIGNAL", std::to_string(SIGKILL)}}))
        command.environment.push_back(setting);
    const TestSupport::ProgramRun killed = TestSupport::RunProgram(command);
    ASSERT_EQ(SIGKILL, killed.endingSignal) << killed.output;
    EXPECT_TRUE(fs::exists(installation / pieces[1]));
    const std::vector<std::string> record = RecordOf(installation);
    EXPECT_EQ(2u, record.size()) << testing::PrintToString(record);
    EXPECT_NE(record.end(), std::find(record.begin(), record.end(), os::IdentityText(ended) + "="))
        << "the stopped run's entry leaves only once the walk has ended";

    const TestSupport::ProgramRun next = StartAs(Start::Game);
    SCOPED_TRACE(next.output);
    EXPECT_EQ(0, next.exitCode);
    EXPECT_NE(std::string::npos, next.output.find("game: clearing "));
    EXPECT_EQ(std::vector<std::string>{}, HiddenBelow(installation.Path()));
    EXPECT_EQ(std::vector<std::string>{}, RecordOf(installation));
}

// Where a stop lands: while a read of a path blocks (the fault library holds
// it until the test's signal has gone), beside a piece a stopped run left;
// or just before a file operation on a path (the fault library sends the
// signal, and the operation is then done) among what a stopped run left.
struct StopPlace
{
    const char* what;
    // The path in the installation whose reads block; empty where `leave`
    // gives the path of the operation.
    std::string blocked;
    // Leaves what the stopped run `ended` left, and gives the path of the
    // operation where the stop lands.
    std::function<std::string(const TestSupport::TempFolder& installation, const os::ProcessIdentity& ended)> leave =
        {};
};

// A program stopped at a place by a signal.
struct Stop
{
    StopPlace place;
    Start start;
    int signal;
};

void PrintTo(const Stop& c, std::ostream* os)
{
    *os << c.place.what << ", " << StartName(c.start) << ", " << strsignal(c.signal);
}

// The lines of a file; none when it is missing.
std::vector<std::string> LinesOf(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

const StopPlace kEntryScriptsLook{"the look for the entry script", "SelvaneLua/main.lua"};
const StopPlace kConfigurationsReading{"the configuration's reading", "Patchwell.ccfg"};
const StopPlace kRecordsReading{"the record's reading", std::string(os::kRunRecordName)};
const StopPlace kWalk{"the walk", "Data/sub"};
const StopPlace kPiecesRemoval{
    "a piece's removal", "", [](const TestSupport::TempFolder& installation, const os::ProcessIdentity& ended) {
        return installation / LeaveStaging(installation, ended, 200) + "/e";
    }};
const StopPlace kRecordsEmptying{
    "the record's emptying", "", [](const TestSupport::TempFolder& installation, const os::ProcessIdentity& ended) {
        LeavePiece(installation, ended);
        for (const os::ProcessIdentity& run : StoppedRunsBefore(ended, 100))
            installation.Write(std::string(os::kRunRecordName) + "/" + os::IdentityText(run), "");
        // The first of them to go: all have the process id of `ended`, which
        // the run entering itself has not.
        const std::string run = os::IdentityText(ended);
        return installation / (std::string(os::kRunRecordName) + "/" + run.substr(0, run.find('_') + 1));
    }};

class StopTest : public StartCleanUpFixture, public testing::TestWithParam<Stop>
{};

// A stop (Ctrl-C, SIGTERM, the updater's terminal hanging up) at any step of
// the start up to the clean-up's end ends the clean-up at its next read or
// file operation, and the run at once after it, with one line and 1: what it
// did not clear stays, and so do the stopped runs' entries, so that the
// next start clears the rest.
TEST_P(StopTest, AStopEndsTheCleanUpAtItsNextStepAndTheNextStartClearsTheRest)
{
    const Stop& c = GetParam();
    ASSERT_EQ(0, os::EnterRun(installation.Path(), ended));
    const bool atAnOperation = static_cast<bool>(c.place.leave);
    std::string at = installation / c.place.blocked;
    if (atAnOperation)
        at = c.place.leave(installation, ended);
    else
        LeavePiece(installation, ended);
    const std::vector<std::string> record = RecordOf(installation);
    TestSupport::TempFolder logs;
    const std::string operations = logs / "operations.log";
    const std::string reads = logs / "reads.log";
    const std::string release = logs / "release";
    TestSupport::ProgramCommand command = Started(installation.Path(), c.start);
    std::vector<std::pair<std::string, std::optional<std::string>>> faults{{"FILE_FAULTS_LOG", operations}};
    std::size_t opsAtTheStop = 0;
    if (atAnOperation)
    {
        faults.emplace_back("FILE_FAULTS_AT_PATH", at);
        faults.emplace_back("FILE_FAULTS_SIGNAL", std::to_string(c.signal));
    }
    else
    {
        faults.emplace_back("FILE_FAULTS_BLOCK", at + ":" + release);
        faults.emplace_back("FILE_FAULTS_READS_LOG", reads);
        command.signal = c.signal;
        command.signalWhen = [&] {
            std::ifstream log(reads);
            for (std::string line; std::getline(log, line);)
                if (line.find(at) != std::string::npos)
                    return true;
            return false;
        };
        command.signalled = [&] {
            opsAtTheStop = LinesOf(operations).size();
            std::ofstream(release) << "signalled";
        };
    }
    for (const auto& setting : Faulted(faults))
        command.environment.push_back(setting);
    const std::vector<std::string> pieces = HiddenBelow(installation.Path());

    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    SCOPED_TRACE(run.output);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ(1u, CountLines(run.output, c.start == Start::Patchwell ? "stopped: the game is not started"
                                                                     : "game: stopped: the scripts are not run"));
    EXPECT_EQ(std::string::npos, run.output.find("cleared ")) << "the clean-up did not end";
    // Nothing was changed past the stop: at a file operation, that one was
    // done and no other after it, but the run's own entry leaving the record
    // at its end.
    const std::vector<std::string> changes = LinesOf(operations);
    const auto landed = std::find_if(changes.begin(), changes.end(),
        [&](const std::string& line) { return line.find(" " + at) != std::string::npos; });
    if (atAnOperation)
        ASSERT_NE(changes.end(), landed) << "the stop landed";
    else
        ASSERT_LE(opsAtTheStop, changes.size());
    for (auto after = atAnOperation ? landed + 1 : changes.begin() + opsAtTheStop; after != changes.end(); ++after)
    {
        const bool ownEntry =
            after->find(" delete " + installation / std::string(os::kRunRecordName) + "/") != std::string::npos &&
            std::find_if(record.begin(), record.end(), [&](const std::string& entry) {
                return after->ends_with("/" + entry.substr(0, entry.size() - 1));
            }) == record.end();
        EXPECT_TRUE(ownEntry) << "changed past the stop: " << *after;
    }
    if (!atAnOperation)
    {
        EXPECT_EQ(pieces, HiddenBelow(installation.Path())) << "nothing was cleared";
    }
    std::vector<std::string> staying = record;
    std::erase_if(staying, [&](const std::string& entry) {
        return landed != changes.end() && landed->ends_with("/" + entry.substr(0, entry.size() - 1));
    });
    EXPECT_EQ(staying, RecordOf(installation)) << "the stopped runs' entries stay, and the run's own went";

    const TestSupport::ProgramRun next = StartAs(c.start);
    SCOPED_TRACE(next.output);
    EXPECT_EQ(0, next.exitCode);
    EXPECT_EQ(std::vector<std::string>{}, HiddenBelow(installation.Path()));
    EXPECT_EQ(std::vector<std::string>{}, RecordOf(installation));
}

const Stop kStops[] = {
    {kEntryScriptsLook, Start::Game, SIGINT},
    {kConfigurationsReading, Start::Patchwell, SIGTERM},
    {kRecordsReading, Start::Game, SIGTERM},
    {kRecordsReading, Start::Patchwell, SIGHUP},
    {kWalk, Start::Game, SIGINT},
    {kWalk, Start::Patchwell, SIGINT},
    {kPiecesRemoval, Start::Game, SIGTERM},
    {kPiecesRemoval, Start::Patchwell, SIGHUP},
    {kRecordsEmptying, Start::Game, SIGINT},
    {kRecordsEmptying, Start::Patchwell, SIGTERM},
};

INSTANTIATE_TEST_SUITE_P(Places, StopTest, testing::ValuesIn(kStops), [](const testing::TestParamInfo<Stop>& info) {
    return TestSupport::CaseName(
        std::string(info.param.place.what) + " " + StartName(info.param.start) + " " + strsignal(info.param.signal));
});

// The write calls a process has made, as the system counts them; none once
// it has ended.
std::optional<std::size_t> WritesOf(pid_t process)
{
    std::ifstream io("/proc/" + std::to_string(process) + "/io");
    for (std::string line; std::getline(io, line);)
        if (line.starts_with("syscw: "))
            return std::stoul(line.substr(7));
    return std::nullopt;
}

class ClosedOutputTest : public StartCleanUpFixture, public testing::Test
{};

// A reader of the game's output that goes away (`./game TOKEN 2>&1 | head
// -1`) while the clean-up removes a piece ends nothing: the line its voice
// says meanwhile, which meets a pipe no one reads, is lost, and the game goes
// on: the clean-up ends, the scripts run, and the game ends as it would.
TEST_F(ClosedOutputTest, AReaderThatGoesAwayEndsNothing)
{
    ASSERT_EQ(0, os::EnterRun(installation.Path(), ended));
    const std::string staging = LeaveStaging(installation, ended, 200);
    installation.Write("SelvaneLua/main.lua", "release_print('the first script line')\n" + std::string(kEndAtOnce));
    TestSupport::TempFolder released;
    const std::string release = released / "release";
    TestSupport::ProgramCommand command = Started(installation.Path(), Start::Game);
    for (const auto& setting : Faulted({{"FILE_FAULTS_BLOCK", installation / staging + "/e100:" + release}}))
        command.environment.push_back(setting);
    command.readerGoesAwayAfter = 1;
    // Once the reader is gone, the removal blocks until the voice has
    // written its next line.
    std::thread watcher;
    command.onLine = [&](const std::string&, pid_t game) {
        if (watcher.joinable())
            return;
        watcher = std::thread([game, release] {
            const std::optional<std::size_t> before = WritesOf(game);
            for (auto waited = 0ms; waited < 20s; waited += 10ms)
            {
                const std::optional<std::size_t> now = WritesOf(game);
                if (!now || *now > *before)
                    break;
                std::this_thread::sleep_for(10ms);
            }
            std::ofstream(release) << "written";
        });
    };
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    if (watcher.joinable())
        watcher.join();
    SCOPED_TRACE(run.output);
    EXPECT_EQ(0, run.endingSignal) << strsignal(run.endingSignal);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("game: clearing 1 piece that stopped runs left in " + installation.Path() + "\n", run.output);
    EXPECT_EQ(std::vector<std::string>{}, HiddenBelow(installation.Path()));
    EXPECT_EQ(std::vector<std::string>{}, RecordOf(installation));
}

// The stopped line of a start.
std::string StoppedLine(Start start)
{
    return start == Start::Patchwell ? "stopped: the game is not started" : "game: stopped: the scripts are not run";
}

// Whether a log of the fault library holds a line that begins with `text`.
bool Logged(const std::string& log, const std::string& text)
{
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(text))
            return true;
    return false;
}

// A stop at a start.
struct StartStop
{
    Start start;
    int signal;
};

void PrintTo(const StartStop& c, std::ostream* os)
{
    *os << StartName(c.start) << ", " << strsignal(c.signal);
}

std::string StartStopName(const testing::TestParamInfo<StartStop>& info)
{
    return TestSupport::CaseName(std::string(StartName(info.param.start)) + " " + strsignal(info.param.signal));
}

const StartStop kStartStops[] = {
    {Start::Game, SIGTERM},
    {Start::Game, SIGINT},
    {Start::Patchwell, SIGTERM},
    {Start::Patchwell, SIGHUP},
};

class StalledReaderTest : public StartCleanUpFixture, public testing::TestWithParam<StartStop>
{};

// The output is a pipe whose reader reads nothing (a pager not scrolled):
// the test fills it before the program starts, and reads it only once the
// program has ended. The stop comes as the clean-up walks to the piece a
// stopped run left, and says it clears it: a line that finds no room. The
// run ends at once all the same, with 1 (what it said meanwhile dropped),
// and the next start clears the piece.
TEST_P(StalledReaderTest, AStopEndsTheRunWhileItsLinesFindNoRoom)
{
    const StartStop& c = GetParam();
    ASSERT_EQ(0, os::EnterRun(installation.Path(), ended));
    const std::string staging = LeaveStaging(installation, ended, 3);
    TestSupport::TempFolder logs;
    const std::string reads = logs / "reads.log";
    const std::string release = logs / "release";
    TestSupport::ProgramCommand command = Started(installation.Path(), c.start);
    // The piece's removal waits for the stop, so that the clean-up is
    // under way when it comes.
    for (const auto& setting :
        Faulted({{"FILE_FAULTS_BLOCK", installation / staging + "/e:" + release}, {"FILE_FAULTS_READS_LOG", reads}}))
        command.environment.push_back(setting);
    command.stallWhen = [] { return true; };
    command.signal = c.signal;
    command.signalWhen = [&] { return Logged(reads, "readdir " + installation / "Cnt"); };
    command.limit = 30s;
    command.signalled = [&] { std::ofstream(release) << "signalled"; };
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    SCOPED_TRACE(run.output);
    ASSERT_TRUE(run.signalledAt) << "the walk did not come to the piece";
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(1, run.exitCode);
    EXPECT_LT(run.took - *run.signalledAt, 10s)
        << std::chrono::duration<double>(run.took - *run.signalledAt).count() << " s from the stop to the end";

    const TestSupport::ProgramRun next = StartAs(c.start);
    SCOPED_TRACE(next.output);
    EXPECT_EQ(0, next.exitCode);
    EXPECT_EQ(std::vector<std::string>{}, HiddenBelow(installation.Path()));
    EXPECT_EQ(std::vector<std::string>{}, RecordOf(installation));
}

INSTANTIATE_TEST_SUITE_P(Stops, StalledReaderTest, testing::ValuesIn(kStartStops), StartStopName);

class LongWalkStopTest : public StartCleanUpFixture, public testing::TestWithParam<StartStop>
{};

// A stopped run left nothing, and the clean-up walks a large tree on a slow
// disk (each read 5 ms: 1 000 entries take 5 s) to find so. A stop that
// comes as it enters the tree is read at its next entry: the walk ends
// there, far from the tree's end, and the run at once, with its closing line.
TEST_P(LongWalkStopTest, AStopDuringAWalkThatFindsNothingEndsItAtItsNextEntry)
{
    const StartStop& c = GetParam();
    constexpr int kFolders = 20;
    constexpr int kFiles = 50;
    for (int folder = 0; folder < kFolders; ++folder)
    {
        const fs::path at = installation / ("tree/d" + std::to_string(folder));
        fs::create_directories(at);
        for (int file = 0; file < kFiles; ++file)
            std::ofstream(at / ("f" + std::to_string(file)));
    }
    ASSERT_EQ(0, os::EnterRun(installation.Path(), ended));
    TestSupport::TempFolder logs;
    const std::string reads = logs / "reads.log";
    const std::string tree = installation / "tree";
    TestSupport::ProgramCommand command = Started(installation.Path(), c.start);
    for (const auto& setting : Faulted({{"FILE_FAULTS_SLOW_READS", tree + ":200"}, {"FILE_FAULTS_READS_LOG", reads}}))
        command.environment.push_back(setting);
    command.signal = c.signal;
    command.signalWhen = [&] { return Logged(reads, "readdir " + tree); };
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    SCOPED_TRACE(run.output);
    ASSERT_TRUE(run.signalledAt) << "the walk did not come to the tree";
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(1, run.exitCode);
    EXPECT_TRUE(run.output.ends_with(StoppedLine(c.start) + "\n"));
    EXPECT_LT(run.took - *run.signalledAt, 10s)
        << std::chrono::duration<double>(run.took - *run.signalledAt).count() << " s from the stop to the end";
    std::size_t read = 0;
    std::ifstream log(reads);
    for (std::string line; std::getline(log, line);)
        read += line.starts_with("readdir " + tree);
    EXPECT_LT(read, static_cast<std::size_t>(kFolders * kFiles / 2)) << "entries of the tree read: not near its end";
}

INSTANTIATE_TEST_SUITE_P(Stops, LongWalkStopTest, testing::ValuesIn(kStartStops), StartStopName);
}
