// A name that spells a file of the installation otherwise than the file
// stands ("./PATCHWELL" for the updater kept as "Patchwell"), on a file
// system that keeps the two spellings apart (ext4). A program is one file all
// the same: its new bytes go to the program's file, and an archive's entry
// never puts a second game beside the game. Any other file takes the list's
// spelling: the swap renames it, and the record names it so; the list's
// spelling alone tells an archive; and the record names a file in whatever
// spelling it is asked to forget it.
#include "PatchwellRelease.h"
#include "TestSupport/CaseName.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace PatchwellTest;
using TestSupport::ProgramCommand;
using TestSupport::ProgramRun;

namespace
{
namespace fs = std::filesystem;

class PatchwellSpellingSlowTest : public PatchwellReleaseSlowTest
{
protected:
    using PatchwellReleaseSlowTest::PatchwellReleaseSlowTest;
    PatchwellSpellingSlowTest() = default;

    // Release 1 in place, its archive recorded as `recorded` spells it.
    void InstallRelease1WithTheArchiveRecordedAs(const std::string& recorded)
    {
        InstallRelease1();
        auto record = ListOf(1);
        record.erase("./pack.zip");
        record.emplace(recorded, "1");
        WriteFile(install / "local_list.txt", ListText(record));
    }
};

// "N files" as a closing line counts them.
std::string CountOf(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

// A program that release 2's list names in other spellings than its file's.
struct ProgramSpelling
{
    const char* what;
    // The program's file in the installation: the game, or the updater,
    // which is started by that name.
    const char* file;
    // The names the list gives it, in the list's order.
    std::vector<const char*> listed;
};

void PrintTo(const ProgramSpelling& spelling, std::ostream* out)
{
    *out << spelling.what;
}

const ProgramSpelling kProgramSpellings[] = {
    {"the updater listed in capitals", "Patchwell", {"./PATCHWELL"}},
    {"the updater kept in small letters", "patchwell", {"./Patchwell"}},
    {"the updater listed in two spellings", "Patchwell", {"./PatchWell", "./Patchwell"}},
    {"the game listed in capitals", "game", {"./GAME"}},
};

const FileSystem kFileSystems[] = {FileSystem::AsItIs, FileSystem::WithoutLinksOrNoReplaceRename};

class PatchwellProgramSpellingSlowTest : public PatchwellSpellingSlowTest,
                                         public testing::WithParamInterface<std::tuple<ProgramSpelling, FileSystem>>
{
protected:
    PatchwellProgramSpellingSlowTest() { fileSystem = std::get<FileSystem>(GetParam()); }
};

// Release 2 names a program in another spelling than its file's (the game
// instead of its own line, the updater besides the release): the new bytes
// replace the program, no second file is made at the list's spelling, and
// the record names the program as its file is spelt. The next run finds it
// up to date and fetches nothing but the list. With hard links and without,
// as the program's old file is kept by either while the new one takes its
// place.
TEST_P(PatchwellProgramSpellingSlowTest, ItsNewBytesGoToTheProgramAndTheNextRunIsUpToDate)
{
    const ProgramSpelling& spelling = std::get<ProgramSpelling>(GetParam());
    const std::string file = spelling.file;
    const bool game = file == "game";
    InstallRelease1();
    ServeRelease(2);
    Adjust startedAs;
    if (!game && file != "Patchwell")
    {
        fs::rename(install / "Patchwell", install / file);
        startedAs = [&](ProgramCommand& command) { command.program = install / file; };
    }
    auto release = ListOf(2);
    if (game)
        release.erase("./game");
    std::string list = ListText(release);
    const std::string& content = ContentOf(game ? "game" : "Patchwell", "2");
    for (const char* name : spelling.listed)
    {
        list += std::string(name) + ",2\n";
        Serve(Patchwell::FilePathOf(name), content);
    }
    Serve("list.txt", list);
    release.emplace("./" + file, "2");

    const ProgramRun run = RunPatchwell({}, startedAs);
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(release, Record()) << "named as its file is spelt\n" << run.output;
    EXPECT_TRUE(FileHolds(install / file, content)) << "release 2's program at its file";
    EXPECT_TRUE(Startable(install / file));
    for (const char* name : spelling.listed)
        if (const std::string path = Patchwell::FilePathOf(name); path != file)
        {
            EXPECT_FALSE(fs::exists(fs::symlink_status(install / path))) << "a second file " << path;
        }
    EXPECT_EQ(Files{}, Leftovers());

    const std::size_t before = server.RequestCount();
    const ProgramRun next = RunPatchwell({}, startedAs);
    EXPECT_EQ(0, next.exitCode) << next.output;
    EXPECT_EQ("the installation is up to date", ClosingLine(next)) << next.output;
    EXPECT_EQ(Files{"/patch/list.txt"}, PathsRequested(before));
    EXPECT_EQ(release, Record());
    EXPECT_TRUE(FileHolds(install / file, content));
}

INSTANTIATE_TEST_SUITE_P(Programs, PatchwellProgramSpellingSlowTest,
    testing::Combine(testing::ValuesIn(kProgramSpellings), testing::ValuesIn(kFileSystems)), [](const auto& info) {
        return TestSupport::CaseName(std::string(std::get<ProgramSpelling>(info.param).what) +
                                     (std::get<FileSystem>(info.param) == FileSystem::AsItIs ? "" : " without links"));
    });

// An archive that brings the game in another spelling ("GAME") would put a
// second file beside the game, which the updater would go on starting at
// release 1's bytes: it is refused whole in one line naming the entry and
// why, remembered at its value, and not fetched again while the list names
// that value.
TEST_F(PatchwellSpellingSlowTest, AnArchiveBringingTheGameInAnotherSpellingIsRefusedAndRemembered)
{
    InstallRelease1();
    ServeRelease(2);
    Serve("list.txt", ListText(ListOf(1)) + "./bundle.zip,1\n");
    Serve("bundle.zip", MakeZipBytes({{"GAME", ContentOf("game", "2")}, {"bundle/notes.txt", "notes"}}));

    ProgramRun run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("cannot unpack bundle.zip: refused entry \"GAME\": it names the game "
                                                 "as \"game\" in another spelling, which this file system would keep "
                                                 "as a second file (not fetched again at this value)\n"))
        << run.output;
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / "GAME"))) << "a second game";
    EXPECT_FALSE(fs::exists(install / "bundle/notes.txt")) << "refused whole";
    EXPECT_FALSE(Record().contains("./bundle.zip"));

    const std::size_t before = server.RequestCount();
    run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find(install / "bundle.zip is not fetched: it was refused at this value\n"))
        << run.output;
    EXPECT_EQ("the installation is up to date, 1 refused", ClosingLine(run)) << run.output;
    EXPECT_EQ(Files{"/patch/list.txt"}, PathsRequested(before));
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / "GAME")));
}

// The record names the archive "./Pack.zip", the list "./pack.zip" at a new
// value: the unpack, killed once its first file took its place, leaves a
// record that no longer names the archive in either spelling, so that a list
// back at the old value fetches it again and its files are the old value's
// once more, as recorded.
TEST_F(PatchwellSpellingSlowTest, AnArchiveRecordedInAnotherSpellingIsForgottenBeforeItsFirstFileTakesItsPlace)
{
    const auto prepare = [this] {
        InstallRelease1WithTheArchiveRecordedAs("./Pack.zip");
        ServeRelease(2);
    };
    prepare();
    const std::string log = install.Path() + ".operations";
    const ProgramRun logging = RunFaulted({{"FILE_FAULTS_LOG", log}});
    const auto operations = LinesOf(log);
    fs::remove(log);
    ASSERT_EQ(0, logging.exitCode) << logging.output;
    // The first of the archive's files to take its place: the operation after it.
    std::size_t placed = 0;
    for (std::size_t n = 1; n <= operations.size() && !placed; ++n)
        for (const auto& file : kPackEntries)
            if (operations[n - 1].ends_with(" " + install / file))
                placed = n;
    ASSERT_NE(0u, placed) << logging.output;

    prepare();
    const ProgramRun killed = RunKilledAt(placed + 1);
    ASSERT_EQ(SIGKILL, killed.endingSignal) << killed.output;
    std::size_t atRelease2 = 0;
    for (const auto& file : kPackEntries)
        atRelease2 += ReadFile(install / file) == file + "@2";
    ASSERT_NE(0u, atRelease2) << "a file of the archive took its place";
    // In no spelling: as the updater compares names.
    for (const auto& [name, value] : Record())
        EXPECT_NE(Patchwell::InstallName("pack.zip"), Patchwell::InstallName(Patchwell::FilePathOf(name)))
            << "recorded " << name << "," << value << "\n"
            << killed.output;

    const std::size_t before = server.RequestCount();
    ExpectARunAgainst(1, "the unpack killed after its first file");
    EXPECT_THAT(PathsRequested(before), testing::Contains("/patch/pack.zip")) << "fetched again";
}

// An installation an earlier updater left with the game recorded by the
// list's spelling ("./GAME,2"), a second file beside the game, which stayed
// release 1's: the record's value is none of the game's, so the next run
// fetches the game again into its own file and names it so.
TEST_F(PatchwellSpellingSlowTest, AGameAnEarlierUpdaterRecordedByAnotherSpellingIsFetchedIntoItsOwnFile)
{
    for (const char* listed : {"./game", "./GAME"})
    {
        InstallRelease1();
        ServeRelease(2);
        WriteFile(install / "GAME", ContentOf("game", "2"));
        auto record = ListOf(2);
        record.erase("./game");
        record.emplace("./GAME", "2");
        WriteFile(install / "local_list.txt", ListText(record));
        auto release = ListOf(2);
        release.erase("./game");
        release.emplace(listed, "2");
        Serve("list.txt", ListText(release));
        Serve(Patchwell::FilePathOf(listed), ContentOf("game", "2"));

        const ProgramRun run = RunPatchwell();
        EXPECT_EQ(0, run.exitCode) << listed << "\n" << run.output;
        EXPECT_TRUE(FileHolds(install / "game", ContentOf("game", "2"))) << listed << ": release 2's game starts";
        EXPECT_EQ(ListOf(2), Record()) << listed;
        const ProgramRun next = RunPatchwell();
        EXPECT_EQ("the installation is up to date", ClosingLine(next)) << listed << "\n" << next.output;
    }
}

// A file that a release renames only in its spelling, recorded and standing
// by the old one: what it holds before (the list's file's bytes at the old
// value, so that the bytes tell where they went), and what the list asks.
struct Respelled
{
    const char* what;
    const char* before;
    const char* after;
    const char* valueBefore;
    const char* valueAfter;
    // The two differ in letter case alone: a disk that ignores case (exFAT)
    // takes them for one name, where nothing moves.
    bool caseAlone = false;
};

// Each of its kinds, with new bytes and without: a folder's case, a file's
// case, composed and decomposed forms of the same letters, "ss" and "ß", and
// a ligature and its letters.
const Respelled kRespelled[] = {
    {"a folder in another case, with new bytes", "Data/f.dat", "data/f.dat", "1", "2", true},
    {"a file in another case", "README.txt", "Readme.txt", "1", "1", true},
    {"composed letters decomposed", "\u00E9t\u00E9.txt", "e\u0301te\u0301.txt", "1", "1"},
    {"decomposed letters composed, with new bytes", "cafe\u0301/menu.txt", "caf\u00E9/menu.txt", "1", "2"},
    {"ss as a sharp s", "strasse.txt", "stra\u00DFe.txt", "1", "1"},
    {"a ligature as its letters, with new bytes", "\uFB05op.txt", "stop.txt", "1", "2"},
};

// The disk a case runs on.
struct Disk
{
    const char* name;
    FileSystem fileSystem = FileSystem::AsItIs;
    // The real exFAT, which ignores case (ExfatMount); else the temporary
    // folder's disk (ext4), which keeps every spelling apart.
    bool exfat = false;
};

void PrintTo(const Disk& disk, std::ostream* out)
{
    *out << disk.name;
}

const Disk kExt4{"ext4"};
const Disk kExt4WithoutLinks{"ext4_without_links", FileSystem::WithoutLinksOrNoReplaceRename};
const Disk kExfat{"exFAT", FileSystem::AsItIs, true};

class PatchwellRespellingSlowTest : private ExfatIfAsked,
                                    public PatchwellSpellingSlowTest,
                                    public testing::WithParamInterface<Disk>
{
protected:
    PatchwellRespellingSlowTest() : ExfatIfAsked(GetParam().exfat), PatchwellSpellingSlowTest(Parent())
    {
        fileSystem = GetParam().fileSystem;
        keepsModes = !GetParam().exfat;
    }

    void SetUp() override
    {
        ExpectTheDiskAsked();
        if (!IsSkipped() && !HasFatalFailure())
            PatchwellSpellingSlowTest::SetUp();
    }

    // True when this disk takes the two spellings for one name: nothing moves.
    static bool Joined(const Respelled& file) { return GetParam().exfat && file.caseAlone; }

    // What the user meets after `run`: the release the game was started
    // with, told by the bytes of each file at its name, the files below at
    // the spelling that release gives them, the updater whichever it holds:
    // 1, the installed release 1 (the files at their old spellings); 2, the
    // release `served` (at their new ones); -1 where the run started none, 0
    // where the game was started with no release whole.
    template <typename Files>
    int StartedWithRespelled(const Files& files, const ProgramRun& run, int served) const
    {
        if (run.output.find("the game is not started") != std::string::npos ||
            WaitForLaunches(install / "game", 1).empty())
            return -1;
        for (const int release : {1, 2})
        {
            bool whole = true;
            for (const auto& [name, value] : BaseOf(release == 1 ? 1 : served))
                if (const std::string path = Patchwell::FilePathOf(name); !path.ends_with(".zip"))
                    whole = whole && FileHolds(install / path, ContentOf(path, value));
            for (const Respelled& file : files)
            {
                const bool before = release == 1;
                whole = whole && FileHolds(install / (before ? file.before : file.after),
                                     ContentOf(file.after, before ? file.valueBefore : file.valueAfter));
                if (!Joined(file))
                    whole = whole && !fs::exists(fs::symlink_status(install / (before ? file.after : file.before)));
            }
            if (whole)
                return release;
        }
        return 0;
    }

    // What release `served` lists beside the files a test respells: its own
    // list, or, where the test asks, release 2 with no file new to it (the
    // file below changed, and the game), so that every file of that release
    // stands at its name before its swap begins and only its bytes tell.
    // Release 1 is the installed one; release 2 the one last served.
    Entries BaseOf(int release) const
    {
        const int served = release == 1 ? 1 : m_served;
        if (served == 1 || newFileInRelease2)
            return ListOf(served);
        auto changed = ListOf(1);
        changed["./sub/c.txt"] = "2";
        changed["./game"] = "2";
        return changed;
    }
    bool newFileInRelease2 = true;

    // Release 1 in place with the files below at their old spellings and
    // values, recorded so; the server at release `served` (1 or 2) with each
    // file at its new spelling and value. The record that release leaves.
    template <typename Files>
    Entries InstallRespelled(const Files& files, int served = 1)
    {
        InstallRelease1();
        auto record = ListOf(1);
        for (const Respelled& file : files)
        {
            WriteFile(install / file.before, ContentOf(file.after, file.valueBefore));
            record.emplace("./" + std::string(file.before), file.valueBefore);
        }
        WriteFile(install / "local_list.txt", ListText(record));
        return ServeRespelled(files, served);
    }

    // The server at release `served` with `files` at their new spellings and
    // values; the record that release leaves.
    template <typename Files>
    Entries ServeRespelled(const Files& files, int served)
    {
        m_served = served;
        auto release = BaseOf(served);
        for (const Respelled& file : files)
            release.emplace("./" + std::string(file.after), file.valueAfter);
        ServeRelease(served);
        Serve("list.txt", ListText(release));
        for (const Respelled& file : files)
            Serve(file.after, ContentOf(file.after, file.valueAfter));
        return release;
    }

    // Each file opens by the list's spelling and holds the list's value. Its
    // old spelling holds nothing where this disk keeps the two apart; where
    // it takes them for one, nothing moved: its folder holds it as before.
    template <typename Files>
    void ExpectTheListsSpellings(const Files& files, const std::string& context)
    {
        for (const Respelled& file : files)
        {
            EXPECT_TRUE(FileHolds(install / file.after, ContentOf(file.after, file.valueAfter)))
                << context << ": " << file.what << ": " << ReadFile(install / file.after);
            const fs::path before = install / file.before;
            if (!Joined(file))
            {
                EXPECT_FALSE(fs::exists(fs::symlink_status(before))) << context << ": " << file.what;
                continue;
            }
            bool stored = false;
            for (const auto& entry : fs::directory_iterator(before.parent_path()))
                stored = stored || entry.path().filename() == before.filename();
            EXPECT_TRUE(stored) << context << ": " << file.what << ": nothing moves";
        }
    }

    // The files of release 1 (at their old spellings, with their old bytes)
    // or 2 (at the list's, with its bytes) that do not open by their own
    // spellings with that release's bytes (an archive, unpacked before the
    // swap, by its files standing): none when the release stands whole.
    template <typename Files>
    std::vector<std::string> MissingOf(const Files& files, int release) const
    {
        std::vector<std::string> missing;
        for (const auto& [name, value] : BaseOf(release))
        {
            const std::string path = Patchwell::FilePathOf(name);
            if (!path.ends_with(".zip"))
            {
                if (!FileHolds(install / path, ContentOf(path, value)))
                    missing.push_back(path);
                continue;
            }
            for (const auto& file : kPackEntries)
                if (!fs::is_regular_file(fs::symlink_status(install / file)))
                    missing.push_back(file);
        }
        // A spelling the disk takes for another is read by the one its
        // folder holds (through FUSE, the kernel keeps for a second what it
        // saw at another spelling of a name), and named by the list's, as
        // the updater names it.
        for (const Respelled& file : files)
            if (const char* spelt = release == 1 ? file.before : file.after;
                !FileHolds(install / (Joined(file) ? file.before : spelt),
                    ContentOf(file.after, release == 1 ? file.valueBefore : file.valueAfter)))
                missing.push_back(Joined(file) ? file.after : spelt);
        return missing;
    }

    template <typename Files>
    bool Whole(const Files& files, int release) const
    {
        return MissingOf(files, release).empty();
    }

    // A run that cannot finish (the list not served, a disk that refuses
    // changes) started the game only where one release stands whole at its
    // own spellings and bytes; else one line names a file missing of either;
    // a file's old bytes keep a copy (at either spelling, or set aside)
    // until release 2 stands.
    template <typename Files>
    void ExpectHeldBack(const Files& files, const ProgramRun& run, const std::string& context)
    {
        ASSERT_FALSE(run.timedOut) << context;
        std::vector<std::string> missing = MissingOf(files, 1);
        const bool whole = missing.empty() || Whole(files, 2);
        for (auto& file : MissingOf(files, 2))
            missing.push_back(std::move(file));
        EXPECT_EQ(whole, fs::exists(install / "launches.txt"))
            << context << ": neither release whole, " << testing::PrintToString(missing) << " missing\n"
            << run.output;
        const auto told = run.output.find("the game is not started while ");
        const std::string line =
            told == std::string::npos ? "" : run.output.substr(told, run.output.find('\n', told) - told);
        if (!whole)
        {
            EXPECT_TRUE(std::any_of(missing.begin(), missing.end(),
                [&](const std::string& file) { return line.find(install / file + " is ") != std::string::npos; }))
                << context << ": no line names one of " << testing::PrintToString(missing) << "\n"
                << run.output;
        }
        for (const Respelled& file : files)
            if (std::string(file.valueBefore) != file.valueAfter && !Whole(files, 2))
            {
                const std::string old = ContentOf(file.after, file.valueBefore);
                const fs::path after(Joined(file) ? file.before : file.after);
                EXPECT_TRUE(
                    FileHolds(install / file.before, old) || FileHolds(install / after.string(), old) ||
                    FileHolds(install / (after.parent_path() / ("_" + after.filename().string())).string(), old))
                    << context << ": the only copy of " << file.what << " is gone while release 2 is not whole\n"
                    << run.output;
            }
        fs::remove(install / "launches.txt");
    }

    // The release ServeRespelled served last.
    int m_served = 1;

    // Release 1 in place, the server at release 1 with `files` beside, new
    // to the installation.
    void ServeNewFiles(const Entries& files)
    {
        InstallRelease1();
        ServeRelease(1);
        auto release = ListOf(1);
        release.insert(files.begin(), files.end());
        Serve("list.txt", ListText(release));
        for (const auto& [name, value] : files)
            Serve(Patchwell::FilePathOf(name), ContentOf(Patchwell::FilePathOf(name), value));
    }

    // The update `prepare` makes, killed once its downloads are on disk,
    // flushed, before its swap's journal is written.
    void KillOnceDownloaded(const std::function<void()>& prepare)
    {
        prepare();
        const std::string log = install.Path() + ".operations";
        ASSERT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode);
        const std::size_t journal = OperationHolding(LinesOf(log), " " + install / "download/..swap.");
        fs::remove(log);
        ASSERT_NE(0u, journal);
        prepare();
        const ProgramRun killed = RunKilledAt(journal);
        ASSERT_EQ(SIGKILL, killed.endingSignal) << killed.output;
    }

    // The files a run updates: those with new bytes, and those whose spelling
    // this disk keeps apart.
    template <typename Files>
    static std::size_t Updated(const Files& files)
    {
        return static_cast<std::size_t>(std::count_if(std::begin(files), std::end(files),
            [](const Respelled& file) { return !Joined(file) || std::string(file.valueBefore) != file.valueAfter; }));
    }
};

// A release renames files and folders only in their spelling: the run says
// how many files it updated, and then every name of the list opens by its own
// spelling and holds the listed value, and the record names each so. Where
// the disk keeps the two spellings apart, the old spellings are gone with the
// folders they leave empty, and a user's file in such a folder stays there;
// where it takes them for one (a case on exFAT), nothing moves. The next run
// is up to date and fetches nothing but the list.
TEST_P(PatchwellRespellingSlowTest, EachFileTakesTheListsSpellingAndTheNextRunIsUpToDate)
{
    std::vector<Respelled> files(std::begin(kRespelled), std::end(kRespelled));
    files.push_back({"a folder holding a user's file", "Docs/read.txt", "docs/read.txt", "1", "1", true});
    const Entries release = InstallRespelled(files);
    WriteFile(install / "Docs/mine.txt", "the user's");

    const ProgramRun run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(CountOf(Updated(files)) + " updated", ClosingLine(run)) << run.output;
    EXPECT_EQ(release, Record()) << run.output;
    ExpectTheListsSpellings(files, "the first run");
    ExpectWholeAndAsRecorded("the first run");
    EXPECT_FALSE(fs::exists(install / "cafe\u0301")) << "a folder left empty\n" << run.output;
    EXPECT_EQ(GetParam().exfat, fs::exists(install / "Data")) << run.output;
    EXPECT_EQ("the user's", ReadFile(install / "Docs/mine.txt"));
    EXPECT_EQ(Files{}, Leftovers());
    EXPECT_EQ(Files{}, Snapshot(install / "download"));

    ExpectTheNextRunUpToDate("the next run");
    EXPECT_EQ(release, Record());
    ExpectTheListsSpellings(files, "the next run");
}

// An installation an earlier updater brought to release 2, which kept the
// record's spellings: it recorded five files by spellings of their names
// ("stra\u00DFe.txt", "cafe\u0301.txt" decomposed, "file.txt",
// "de\u0301p/x.txt" decomposed, "README.txt") other than those it placed
// them at ("strasse.txt", "caf\u00E9.txt" composed, "\uFB01le.txt",
// "d\u00E9p/x.txt" composed, "Readme.txt"). Either nothing stands at the
// recorded spellings and the list's hold release 2's bytes, or both stand:
// release 2's bytes at the recorded spelling, release 1's left at the
// list's. Release 3 lists them as they were placed, some at the value
// recorded and some at a new one: each is the installation's own, whatever
// stands at the recorded spelling, so nothing is refused, the game is
// started, each file at the list's spelling holds release 3's bytes
// (fetched only for a new value), the record names it so, and no file is
// left at the other spelling; the next run is up to date. Where the disk
// takes two spellings for one (letter case on exFAT), one file stands.
TEST_P(PatchwellRespellingSlowTest, FilesAnEarlierUpdaterRecordedByAnotherSpellingTakeTheListsSpelling)
{
    struct Placed
    {
        const char* recorded;
        const char* listed;
        const char* valueIn3;
        bool caseAlone = false;
    };
    const Placed placed[] = {{"stra\u00DFe.txt", "strasse.txt", "2"}, {"cafe\u0301.txt", "caf\u00E9.txt", "3"},
        {"file.txt", "\uFB01le.txt", "2"}, {"de\u0301p/x.txt", "d\u00E9p/x.txt", "3"},
        {"README.txt", "Readme.txt", "2", true}};
    for (const bool bothStand : {false, true})
    {
        const std::string context = bothStand ? "both spellings stand" : "nothing at the recorded spelling";
        const auto joined = [](const Placed& file) { return GetParam().exfat && file.caseAlone; };
        InstallRelease1();
        ServeRelease(2);
        ASSERT_EQ(0, RunPatchwell().exitCode) << context;
        auto record = Record();
        ASSERT_EQ(ListOf(2), record) << context;
        auto release = ListOf(3);
        ServeRelease(3);
        std::size_t updated = 3; // sub/c.txt, d.txt and pack.zip take release 3's bytes
        for (const Placed& file : placed)
        {
            WriteFile(install / file.listed, ContentOf(file.listed, bothStand ? "1" : "2"));
            if (bothStand)
                WriteFile(install / file.recorded, ContentOf(file.listed, "2"));
            record.emplace("./" + std::string(file.recorded), "2");
            release.emplace("./" + std::string(file.listed), file.valueIn3);
            Serve(file.listed, ContentOf(file.listed, file.valueIn3));
            // A file renamed counts as one updated, as one with new bytes.
            updated += std::string(file.valueIn3) == "3" || (bothStand && !joined(file)) ? 1 : 0;
        }
        WriteFile(install / "local_list.txt", ListText(record));
        Serve("list.txt", ListText(release));
        fs::remove(install / "launches.txt");

        const std::size_t before = server.RequestCount();
        const ProgramRun run = RunPatchwell();
        EXPECT_EQ(0, run.exitCode) << context << "\n" << run.output;
        EXPECT_EQ(CountOf(updated) + " updated", ClosingLine(run)) << context << "\n" << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("refused")) << context << "\n" << run.output;
        EXPECT_EQ(1u, WaitForLaunches(install / "game", 1).size()) << context << ": the game is started\n"
                                                                   << run.output;
        EXPECT_EQ(release, Record()) << context << "\n" << run.output;
        ExpectWholeAndAsRecorded(context);
        const Files requested = PathsRequested(before);
        for (const Placed& file : placed)
        {
            EXPECT_TRUE(FileHolds(install / file.listed, ContentOf(file.listed, file.valueIn3)))
                << context << ": " << file.listed << " holds " << ReadFile(install / file.listed);
            EXPECT_EQ(std::string(file.valueIn3) == "3",
                std::find(requested.begin(), requested.end(), "/patch/" + transfer::PercentEncode(file.listed, true)) !=
                    requested.end())
                << context << ": " << file.listed << ": fetched only for its new value";
            const fs::path listed = install / file.listed;
            if (!joined(file))
            {
                EXPECT_FALSE(fs::exists(fs::symlink_status(install / file.recorded)))
                    << context << ": " << file.recorded;
                continue;
            }
            bool stored = false;
            for (const auto& entry : fs::directory_iterator(listed.parent_path()))
                stored = stored || entry.path().filename() == listed.filename();
            EXPECT_TRUE(stored) << context << ": " << file.listed << ": one file, at the spelling it was placed at";
        }
        EXPECT_EQ(Files{}, Leftovers()) << context;
        EXPECT_EQ(Files{}, Snapshot(install / "download")) << context;
        ExpectTheNextRunUpToDate(context);
        EXPECT_EQ(release, Record()) << context;
    }
}

// 1,500 folders renamed in their case ("d0000/" to "D0000/"), a file in
// each at the same value: one run, and then each file opens by the list's
// spelling, as recorded; where the disk keeps the two apart the old folders
// are gone, and the next run is up to date. (The test's exFAT holds some
// 2,000 clusters, a folder and a file taking one each: 500 folders there.)
TEST_P(PatchwellRespellingSlowTest, FoldersRenamedInTheirCaseTakeTheListsSpelling)
{
    const int kFolders = GetParam().exfat ? 500 : 1500;
    // "d0000" or "D0000".
    const auto folder = [](char first, int n) {
        const std::string digits = std::to_string(n);
        return first + std::string(4 - digits.size(), '0') + digits;
    };
    InstallRelease1();
    auto record = ListOf(1);
    auto release = ListOf(1);
    for (int n = 0; n < kFolders; ++n)
    {
        const std::string after = folder('D', n) + "/f.txt";
        WriteFile(install / (folder('d', n) + "/f.txt"), ContentOf(after, "1"));
        record.emplace("./" + folder('d', n) + "/f.txt", "1");
        release.emplace("./" + after, "1");
    }
    WriteFile(install / "local_list.txt", ListText(record));
    ServeRelease(1);
    Serve("list.txt", ListText(release));

    const ProgramRun run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(GetParam().exfat ? "the installation is up to date" : CountOf(kFolders) + " updated", ClosingLine(run));
    EXPECT_EQ(release, Record());
    std::set<std::string> top;
    for (const auto& entry : fs::directory_iterator(install.Path()))
        top.insert(entry.path().filename().string());
    std::size_t holding = 0;
    std::size_t oldFolders = 0;
    for (int n = 0; n < kFolders; ++n)
    {
        const std::string after = folder('D', n) + "/f.txt";
        holding += FileHolds(install / after, ContentOf(after, "1"));
        oldFolders += top.contains(folder('d', n));
    }
    EXPECT_EQ(static_cast<std::size_t>(kFolders), holding);
    // Where the disk takes the two for one, nothing moves: its folders keep their spellings.
    EXPECT_EQ(GetParam().exfat ? static_cast<std::size_t>(kFolders) : 0u, oldFolders) << "the old spellings";
    ExpectTheNextRunUpToDate("the next run");
}

// The record names "./PACK.ZIP,1", a plain file (".zip" is matched in its
// exact case), and the list "./pack.zip" at a new value or at that one: the
// list's spelling makes it an archive, which is unpacked; the plain file's
// record goes, and the next run is up to date.
TEST_P(PatchwellRespellingSlowTest, AListedArchiveIsUnpackedWhereAPlainFileWasRecordedInAnotherSpelling)
{
    for (const int release : {2, 1})
    {
        const std::string context = "release " + std::to_string(release);
        InstallRelease1WithTheArchiveRecordedAs("./PACK.ZIP");
        fs::remove_all(install / "pack");
        WriteFile(install / "PACK.ZIP", "a plain file");
        ServeRelease(release);

        const ProgramRun run = RunPatchwell();
        EXPECT_EQ(0, run.exitCode) << context << "\n" << run.output;
        EXPECT_EQ(ListOf(release), Record()) << context << "\n" << run.output;
        for (const auto& file : kPackEntries)
            EXPECT_EQ(file + "@" + std::to_string(release), ReadFile(install / file)) << context << "\n" << run.output;
        ExpectTheNextRunUpToDate(context);
    }
}

// An archive the list spells otherwise at its recorded value names no file
// to rename: nothing is fetched, the run is up to date, and the record names
// it as the list spells it.
TEST_P(PatchwellRespellingSlowTest, AnArchiveRespelledAtItsRecordedValueIsRecordedAsTheListSpellsIt)
{
    InstallRelease1WithTheArchiveRecordedAs("./Pack.zip");
    ServeRelease(1);

    const ProgramRun run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("the installation is up to date", ClosingLine(run)) << run.output;
    EXPECT_EQ(Files{"/patch/list.txt"}, PathsRequested());
    EXPECT_EQ(ListOf(1), Record());
    ExpectWholeAndAsRecorded("respelled");
}

// A run killed once it downloaded a list's "./Data/a.txt" and "./data/b.txt"
// (one folder in the download folder where the disk takes the two spellings
// for one): the next run trusts both downloads, in whatever spelling the
// download folder holds their folder, fetches nothing but the list, and puts
// both in place.
TEST_P(PatchwellRespellingSlowTest, DownloadsInAFolderOfAnotherSpellingAreTrustedByTheNextRun)
{
    const Entries files{{"./Data/a.txt", "1"}, {"./data/b.txt", "1"}};
    ASSERT_NO_FATAL_FAILURE(KillOnceDownloaded([&] { ServeNewFiles(files); }));

    const std::size_t before = server.RequestCount();
    const ProgramRun next = RunPatchwell();
    EXPECT_EQ(0, next.exitCode) << next.output;
    EXPECT_EQ("2 files updated", ClosingLine(next)) << next.output;
    EXPECT_EQ(Files{"/patch/list.txt"}, PathsRequested(before)) << next.output;
    for (const auto& [name, value] : files)
        EXPECT_TRUE(FileHolds(install / Patchwell::FilePathOf(name), ContentOf(Patchwell::FilePathOf(name), value)))
            << name;
    EXPECT_EQ(Files{}, Snapshot(install / "download"));
}

// A run killed once it downloaded "./Fresh/f.txt"; the next list spells it
// "./fresh/f.txt" at the same value. A download is trusted only in the
// spelling asked: where the disk keeps the two apart, the earlier one is no
// file at the list's name. The file opens by the list's spelling, as recorded.
TEST_P(PatchwellRespellingSlowTest, AnEarlierRunsDownloadIsTrustedOnlyInTheSpellingAsked)
{
    ASSERT_NO_FATAL_FAILURE(KillOnceDownloaded([&] { ServeNewFiles({{"./Fresh/f.txt", "1"}}); }));
    auto release = ListOf(1);
    release.emplace("./fresh/f.txt", "1");
    Serve("list.txt", ListText(release));
    Serve("fresh/f.txt", ContentOf("fresh/f.txt", "1"));

    const ProgramRun next = RunPatchwell();
    EXPECT_EQ(0, next.exitCode) << next.output;
    EXPECT_EQ("1 file updated", ClosingLine(next)) << next.output;
    EXPECT_EQ(release, Record());
    EXPECT_TRUE(FileHolds(install / "fresh/f.txt", ContentOf("fresh/f.txt", "1"))) << next.output;
    EXPECT_EQ(Files{}, Snapshot(install / "download"));
    ExpectTheNextRunUpToDate("the next run");
}

// The renames, killed at each operation of the run, then run on a disk that
// refuses every change (read-only, full or failing, in turn from one kill to
// the next): the game is started only where one release stands whole at its
// own spellings and bytes, and else one line names a file missing of either.
// Then one more run ends with every file at the list's spelling and value,
// as recorded, the old spellings as above, the user's file where it was, and
// nothing left behind; a file the release only renames is never fetched:
// the journal tells the run after a kill what the swap renamed.
TEST_P(PatchwellRespellingSlowTest, KilledAtAnyOperationTheNextRunEndsAtTheListsSpellings)
{
    // A folder's case with new bytes (a user's file in that folder), a
    // file's letters decomposed, and a folder's letters composed with new bytes.
    const std::vector<Respelled> files{kRespelled[0], kRespelled[2], kRespelled[3]};
    const auto prepare = [&] {
        InstallRespelled(files);
        WriteFile(install / "Data/mine.txt", "the user's");
    };
    const Entries expected = InstallRespelled(files);
    const int refusals[] = {EROFS, ENOSPC, EIO};
    std::size_t kills = 0;
    Sweep sweep;
    sweep.afterKill = [&](const std::string& context) {
        const int refusal = refusals[kills++ % std::size(refusals)];
        Environment faults = WithoutLeakCheck();
        faults.emplace_back("FILE_FAULTS_FAIL_FROM", "1:" + std::to_string(refusal));
        const ProgramRun run = RunFaulted(std::move(faults));
        const std::string refused = context + ", then run where every change fails (" + std::strerror(refusal) + ")";
        ExpectHeldBack(files, run, refused);
        static const std::regex kUpdated("[1-9][0-9]* files? updated");
        EXPECT_FALSE(std::regex_search(run.output, kUpdated)) << refused << ": it changed nothing\n" << run.output;
    };
    sweep.alsoExpect = [&](const std::string& context) {
        ExpectTheListsSpellings(files, context);
        EXPECT_EQ("the user's", ReadFile(install / "Data/mine.txt")) << context;
        EXPECT_FALSE(fs::exists(install / "cafe\u0301")) << context << ": a folder left empty";
    };
    KilledAtEachOperation(prepare, expected, ReadFile(install / "Patchwell"), "renames in spelling alone", sweep);
    EXPECT_THAT(
        PathsRequested(), testing::Not(testing::Contains("/patch/" + transfer::PercentEncode(files[1].after, true))))
        << "a file the release only renames is fetched";
}

// What a release brings beside the files it renames, and what befalls the
// installation beside the power cut.
struct BesideTheRenames
{
    const char* what;
    // The release served: 1, the renames alone; 2, the renames beside the
    // game's new bytes, another file's and, with `newUpdater`, a new updater.
    int release;
    bool newUpdater = false;
    // The renamed files take new bytes too: each is renamed, then its old
    // file set aside under the new spelling (a move across folders that the
    // power cut may cut too), then its new file takes its place.
    bool newBytes = false;
    // After the cut the download folder is lost, and the swap's journal with
    // it: the swap's mark beside the record, which keeps the same sums, tells.
    bool downloadFolderLost = false;
    // The journal and the mark then as an earlier updater wrote them, which
    // keeps no sum of a file the swap only renames.
    bool earlierJournal = false;
    // Run on exFAT too (where the disk asks what ext4 does not: no links,
    // and moves across folders through FUSE); the others once, on ext4.
    bool onExfatToo = false;
};

const BesideTheRenames kBesideTheRenames[] = {
    {"the renames alone", 1, false, false, false, false, true},
    {"the renames alone, the journal an earlier updater's", 1, false, false, false, true},
    {"the renames beside new bytes and a new updater", 2, true, false, false, false, true},
    {"the renames alone, the download folder lost", 1, false, false, true, false, true},
    {"renamed files with new bytes", 2, false, true},
    {"renamed files with new bytes, the download folder lost", 2, false, true, true, false, true},
};

// A test cannot cut the power: a release that renames files (a folder's
// letters composed: two folders on either disk), alone or beside other
// files' new bytes, or with new bytes of their own, is killed at each
// operation from its first rename until the flush after its swap, and each
// file (or old file set aside) that the swap moved into the new folder and
// that no flush reached since is then emptied, as a power cut on exFAT
// leaves a file moved across folders; in some cases the download folder is
// lost then too. A run offline records none of them at its value and starts
// the game only with one release whole (a file's only copy emptied leaves
// none: one line names a file). Then, from the state it left, the same
// release served again and, in turn, a later one that gives the renamed
// files new bytes: the run fetches what it needs and ends whole at the
// release served, the game started, and the run after is up to date.
TEST_P(PatchwellRespellingSlowTest, ARenamedFileCutByAPowerCutIsNeverRecordedAtItsValue)
{
    newFileInRelease2 = false;
    for (const BesideTheRenames& beside : kBesideTheRenames)
    {
        if (GetParam().exfat && !beside.onExfatToo)
            continue;
        const char* value = beside.newBytes ? "2" : "1";
        const std::vector<Respelled> files{
            {"a folder's letters composed", "cafe\u0301/a.dat", "caf\u00E9/a.dat", "1", value},
            {"a folder's letters composed", "cafe\u0301/b.dat", "caf\u00E9/b.dat", "1", value}};
        std::vector<Respelled> later = files;
        for (Respelled& file : later)
            file.valueAfter = "3";
        const auto prepare = [&] {
            fs::copy_file(PATCHWELL_EXECUTABLE, install / "Patchwell", fs::copy_options::overwrite_existing);
            if (beside.newUpdater)
                ServeRelease2WithANewUpdater();
            Entries release = InstallRespelled(files, beside.release);
            if (beside.newUpdater)
            {
                release.emplace("./Patchwell", "2");
                Serve("list.txt", ListText(release));
            }
            return release;
        };
        prepare();
        const std::string log = install.Path() + ".operations";
        ASSERT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode) << beside.what;
        const auto operations = LinesOf(log);
        fs::remove(log);
        const std::size_t first = OperationHolding(operations, "rename " + install / files[0].before + " ");
        ASSERT_NE(0u, first) << beside.what;
        std::size_t flush = first;
        while (flush < operations.size() && operations[flush - 1].find(" syncfs ") == std::string::npos)
            ++flush;
        std::size_t cutAtAll = 0;
        for (std::size_t n = first; n <= flush; ++n)
        {
            if (!ReachedByEveryRun(operations[n - 1]))
                continue;
            const std::string context = std::string(beside.what) + ", killed at operation " + operations[n - 1];
            prepare();
            const ProgramRun killed = RunKilledAt(n);
            ASSERT_EQ(SIGKILL, killed.endingSignal) << context << "\n" << killed.output;
            // What the swap moved into the new folder: the file, renamed, at
            // its new spelling, and its old file set aside there.
            std::set<std::string> cut;
            for (const Respelled& file : files)
                if (OperationHolding(std::vector(operations.begin(), operations.begin() + static_cast<long>(n - 1)),
                        "rename " + install / file.before + " ") != 0)
                {
                    const fs::path after(file.after);
                    for (const fs::path& moved : {after, after.parent_path() / ("_" + after.filename().string())})
                        if (fs::is_regular_file(install / moved.string()) && fs::file_size(install / moved.string()) > 0)
                        {
                            fs::resize_file(install / moved.string(), 0);
                            cut.insert(std::string("./") + file.after);
                        }
                }
            cutAtAll += cut.size();
            if (beside.earlierJournal)
                AsAnEarlierUpdaterWroteThem({"bytes ", "old "});
            if (beside.downloadFolderLost)
                fs::remove_all(install / "download");
            Serve("list.txt", "", 404);
            fs::remove(install / "launches.txt");
            const ProgramRun offline = RunPatchwell(WithoutLeakCheck());
            ASSERT_TRUE(offline.exitCode.has_value()) << context << "\n" << offline.output;
            if (const int started = StartedWithRespelled(files, offline, beside.release); started == -1)
            {
                EXPECT_THAT(offline.output, testing::HasSubstr("the game is not started while " + install.Path()))
                    << context;
                // The swap waits half done: no file cut is recorded at the
                // list's spelling, which it takes only with its new bytes.
                for (const auto& [name, recorded] : Record())
                    EXPECT_FALSE(cut.contains(name)) << context << ": recorded " << name << "," << recorded << "\n"
                                                     << offline.output;
            }
            else
            {
                // A file cut is recorded at a value only once the bytes of
                // that value took its place again.
                ExpectWholeAndAsRecorded(context + ", then run offline\n" + offline.output);
                EXPECT_NE(0, started) << context << ": the game started with no release whole\n"
                    << offline.output;
                EXPECT_TRUE(cut.empty() || beside.newBytes) << context << ": started with a file's only copy cut\n"
                                                            << offline.output;
            }
            const std::string kept = install.Path() + ".kept";
            fs::remove_all(kept);
            Keep(kept, true);
            for (const int served : {beside.release, 3})
            {
                const std::string then = context + ", then served release " + std::to_string(served);
                PutBack(kept, true);
                fs::remove(install / "launches.txt");
                const auto& servedFiles = served == 3 ? later : files;
                // Release 3 changes what release 2 did not, and the renamed files' bytes.
                newFileInRelease2 = served == 3;
                Entries expected = ServeRespelled(servedFiles, served);
                newFileInRelease2 = false;
                if (beside.newUpdater)
                {
                    expected.emplace("./Patchwell", "2");
                    Serve("list.txt", ListText(expected));
                }
                const ProgramRun run = RunPatchwell(WithoutLeakCheck());
                EXPECT_EQ(0, run.exitCode) << then << "\n" << run.output;
                EXPECT_EQ(1u, WaitForLaunches(install / "game", 1).size()) << then << ": the game is started\n"
                                                                          << run.output;
                EXPECT_EQ(expected, Record()) << then << "\n" << run.output;
                ExpectTheListsSpellings(servedFiles, then);
                ExpectWholeAndAsRecorded(then);
                EXPECT_EQ(Files{}, Leftovers()) << then;
                ExpectTheNextRunUpToDate(then + ", then run again");
                if (HasFailure())
                    return;
            }
            fs::remove_all(kept);
        }
        EXPECT_GT(cutAtAll, 0u) << beside.what << ": no kill point left a renamed file to cut";
    }
}

// A run killed once it recorded the files it renamed, before its journal
// went: the next run lets the journal go and counts nothing it did not do.
TEST_P(PatchwellRespellingSlowTest, ARenameKilledAfterItsRecordCountsNothingTheNextRunDidNot)
{
    const std::vector<Respelled> files{kRespelled[2], kRespelled[4]};
    const Entries release = InstallRespelled(files);
    const std::string log = install.Path() + ".operations";
    ASSERT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode);
    const std::size_t recorded = OperationHolding(LinesOf(log), "delete " + install / ".local_list.txt.swap");
    fs::remove(log);
    ASSERT_NE(0u, recorded);

    InstallRespelled(files);
    const ProgramRun killed = RunKilledAt(recorded);
    ASSERT_EQ(SIGKILL, killed.endingSignal) << killed.output;
    ASSERT_EQ(release, Record());
    const ProgramRun next = RunPatchwell();
    EXPECT_EQ(0, next.exitCode) << next.output;
    EXPECT_EQ("the installation is up to date", ClosingLine(next)) << next.output;
    EXPECT_FALSE(fs::exists(install / "download/.swap"));
    ExpectTheListsSpellings(files, "the journal let go");
}

// Release 1 in place, the server at release 2, which renames files in their
// spelling beside its other changes (a folder's case and a folder's letters
// composed, each with new bytes, a file's letters decomposed), each where
// the disk keeps the two spellings apart: where it takes a case for the
// same name, nothing moves (and through FUSE the kernel keeps for a second
// what it saw at one spelling of a name renamed since, which no run can
// tell). The update killed on its way, the download folder lost and the list
// not served: the recovery from the swap's mark goes forward where every
// file of the release stands, and else undoes the whole swap, its renames
// too.
class PatchwellRespellingUndoneSlowTest : public PatchwellRespellingSlowTest
{
protected:
    PatchwellRespellingUndoneSlowTest()
    {
        newFileInRelease2 = false;
        for (const auto& file : {kRespelled[0], kRespelled[2], kRespelled[3]})
            if (!Joined(file))
                files.push_back(file);
    }

    // The update's file operations, logged unfaulted.
    std::vector<std::string> LoggedUpdate()
    {
        InstallRespelled(files, 2);
        const std::string log = install.Path() + ".operations";
        EXPECT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode);
        auto operations = LinesOf(log);
        fs::remove(log);
        return operations;
    }

    // The update killed at its n-th file operation, then the download folder
    // lost and the list not served.
    void KilledAndLost(std::size_t n, const std::string& context)
    {
        InstallRespelled(files, 2);
        const ProgramRun killed = RunKilledAt(n);
        ASSERT_EQ(SIGKILL, killed.endingSignal) << context << "\n" << killed.output;
        fs::remove_all(install / "download");
        fs::remove(install / "launches.txt");
        Serve("list.txt", "", 404);
    }

    // Served release 2 again, the next run ends with every file at the
    // list's spelling and value, as recorded, and nothing of the swap's left.
    void ExpectRelease2Served(const Entries& release, const std::string& context)
    {
        ServeRespelled(files, 2);
        const ProgramRun next = RunPatchwell(WithoutLeakCheck());
        EXPECT_EQ(0, next.exitCode) << context << "\n" << next.output;
        EXPECT_EQ(release, Record()) << context;
        ExpectTheListsSpellings(files, context);
        ExpectWholeAndAsRecorded(context);
        EXPECT_EQ(Files{}, Leftovers()) << context;
        EXPECT_EQ(Files{}, Snapshot(install / "download")) << context;
        EXPECT_FALSE(fs::exists(install / ".local_list.txt.swap")) << context;
    }

    // The update's operation that gives the last new file its name
    // (C/new_X -> C/X).
    std::size_t LastNewName(const std::vector<std::string>& operations) const
    {
        std::size_t last = 0;
        for (std::size_t n = 1; n <= operations.size(); ++n)
            if (std::smatch given; std::regex_search(operations[n - 1], given, std::regex(" rename ([^ ]*) ")) &&
                                   given[1].str().starts_with(install / "") &&
                                   !given[1].str().starts_with(install / "download/") &&
                                   fs::path(given[1].str()).filename().string().starts_with("new_"))
                last = n;
        return last;
    }

    // The logged operation at which the last new file moves from the
    // download folder into the installation (0: none did).
    std::size_t LastMoveIn(const std::vector<std::string>& operations) const
    {
        std::size_t last = 0;
        for (std::size_t n = 1; n <= operations.size(); ++n)
            if (std::smatch given; std::regex_search(operations[n - 1], given, std::regex(" rename ([^ ]*) ([^ ]*)")) &&
                                   given[1].str().starts_with(install / "download/") &&
                                   !given[2].str().starts_with(install / "download/"))
                last = n;
        return last;
    }

    // Calls `each` with each operation of the update (ForEachKillPoint), from
    // the one after the swap's mark is written until its last new file took
    // its place.
    void ForEachOperationOfTheSwap(
        const std::string& prefix, const std::function<void(std::size_t n, const std::string& context)>& each)
    {
        const auto operations = LoggedUpdate();
        const std::size_t first = OperationHolding(operations, " " + install / ".local_list.txt.swap");
        const std::size_t last = LastNewName(operations);
        ASSERT_NE(0u, first);
        ASSERT_LT(first, last);
        ForEachKillPoint(operations, first + 1, last, prefix, each);
    }

    std::vector<Respelled> files;
};

// Killed at each operation from the mark the renames begin with until the
// last new file took its place: the run offline after the download folder
// was lost is held back as ExpectHeldBack says, and served release 2 again,
// the next run ends at its spellings.
TEST_P(PatchwellRespellingUndoneSlowTest, KilledAfterTheRenamesTheDownloadFolderLostAReleaseStandsByItsOwnSpellings)
{
    const Entries release = ServeRespelled(files, 2);
    ForEachOperationOfTheSwap("killed", [&](std::size_t n, const std::string& context) {
        ASSERT_NO_FATAL_FAILURE(KilledAndLost(n, context));
        ExpectHeldBack(files, RunPatchwell(WithoutLeakCheck()), context + ", the download folder lost, run offline");
        ExpectRelease2Served(release, context + ", then served release 2");
    });
}

// The same release, its swap killed or its disk failing at each of its
// operations, where the runs after find the journal kept: on ext4 and the
// real exFAT.
class PatchwellRespellingSwapSlowTest : public PatchwellRespellingUndoneSlowTest
{};

// Killed at each operation from the mark the swap begins with until its last
// new file took its place, the download folder kept: the journal names every
// move of the swap, its renames with its new bytes, so a start without the
// server finishes it from there and starts release 2's game, whole.
TEST_P(PatchwellRespellingSwapSlowTest, KilledInTheSwapARunOfflineFinishesItWhole)
{
    const Entries release = ServeRespelled(files, 2);
    ForEachOperationOfTheSwap("killed", [&](std::size_t n, const std::string& context) {
        InstallRespelled(files, 2);
        const ProgramRun killed = RunKilledAt(n);
        ASSERT_EQ(SIGKILL, killed.endingSignal) << context << "\n" << killed.output;
        fs::remove(install / "launches.txt");
        Serve("list.txt", "", 404);
        const ProgramRun offline = RunPatchwell(WithoutLeakCheck());
        EXPECT_EQ(0, offline.exitCode) << context << "\n" << offline.output;
        EXPECT_THAT(ClosingLine(offline), testing::EndsWith("; the file list was not fetched (fetched again next run)"))
            << context << "\n"
            << offline.output;
        EXPECT_TRUE(Whole(files, 2)) << context << ": " << testing::PrintToString(MissingOf(files, 2)) << "\n"
                                     << offline.output;
        EXPECT_EQ(release, Record()) << context;
        EXPECT_TRUE(fs::exists(install / "launches.txt")) << context << ": the game is not started\n" << offline.output;
    });
}

// A test cannot cut the power: the journal, then the mark, each flushed with
// its folder, name every move of the swap before its first, the renames to
// the list's spelling as much as the files it places; no move of the swap
// comes between them, and neither is written again until every new file
// has taken its place (a journal written after the renames would leave a
// kill between the two phases to a record of the renames alone).
TEST_P(PatchwellRespellingUndoneSlowTest, TheWholeSwapIsOnDiskBeforeItsFirstMove)
{
    const auto operations = LoggedUpdate();
    const std::string T = install / "download";
    const std::size_t journal = OperationHolding(operations, " " + T + "/.swap");
    const std::size_t mark = OperationHolding(operations, " " + install / ".local_list.txt.swap");
    ASSERT_NE(0u, journal);
    ASSERT_LT(journal, mark);
    const auto flushedAfter = [&](std::size_t from, const std::string& folder) {
        for (std::size_t n = from + 1; n <= operations.size(); ++n)
            if (operations[n - 1].ends_with(" flush " + folder))
                return n;
        return std::size_t{0};
    };
    const std::size_t journalFlushed = flushedAfter(journal, T);
    const std::size_t markFlushed = flushedAfter(mark, install.Path());
    ASSERT_NE(0u, journalFlushed);
    ASSERT_NE(0u, markFlushed);
    EXPECT_LT(journalFlushed, mark) << "the journal's folder flushed before the mark is written";
    // Each rename of a respelled file, and each of the swap's marks, after both.
    for (const Respelled& file : files)
    {
        const std::size_t renamed = OperationHolding(operations, "rename " + install / file.before + " ");
        ASSERT_NE(0u, renamed) << file.what;
        EXPECT_LT(markFlushed, renamed) << file.what << ": renamed at " << operations[renamed - 1];
    }
    for (std::size_t n = journal + 1; n < markFlushed; ++n)
        EXPECT_EQ(std::string::npos, operations[n - 1].find("/new_"))
            << "a move before the swap is on disk: " << operations[n - 1];
    const std::size_t last = LastNewName(operations);
    ASSERT_LT(markFlushed, last);
    for (std::size_t n = markFlushed + 1; n <= last; ++n)
        for (const std::string& record : {T + "/.swap", install / ".local_list.txt.swap"})
            EXPECT_FALSE(operations[n - 1].ends_with(" " + record))
                << "written again in the swap, at " << operations[n - 1];
}

// Not killed: every change fails from each operation on, from the mark the
// swap begins with until its last new file took its place, as on a disk that
// fills up or starts failing (in turn from one operation to the next): the
// run is held back as ExpectHeldBack says, and the next run on a sound disk
// ends at release 2's spellings.
TEST_P(PatchwellRespellingSwapSlowTest, ADiskFailingInTheSwapStartsTheGameOnlyWithOneReleaseWhole)
{
    const Entries release = ServeRespelled(files, 2);
    const int refusals[] = {ENOSPC, EIO};
    std::size_t faulted = 0;
    ForEachOperationOfTheSwap("every change failing", [&](std::size_t n, const std::string& context) {
        const int refusal = refusals[faulted++ % std::size(refusals)];
        const std::string failing = context + " on (" + std::strerror(refusal) + ")";
        InstallRespelled(files, 2);
        Environment faults = WithoutLeakCheck();
        faults.emplace_back("FILE_FAULTS_FAIL_FROM", std::to_string(n) + ":" + std::to_string(refusal));
        ExpectHeldBack(files, RunFaulted(std::move(faults)), failing);
        ExpectRelease2Served(release, failing + ", then run on a sound disk");
    });
}

// Killed as its last new file moves into the installation, the download
// folder lost (and that file's only new copy with it): the run offline that
// undoes the swap, killed at each of its operations.
// The next run offline goes on undoing it (its files given their old bytes
// back, then their old spellings), and is held back as ExpectHeldBack says;
// served release 2 again, the run after ends at its spellings. (The word
// that the undo has begun is the same on every disk: on ext4.)
class PatchwellUndoKilledSlowTest : public PatchwellRespellingUndoneSlowTest
{};

TEST_P(PatchwellUndoKilledSlowTest, KilledWhileItUndoesTheSwapTheNextRunGoesOnUndoingIt)
{
    const auto operations = LoggedUpdate();
    const Entries release = ServeRespelled(files, 2);
    const std::size_t last = LastMoveIn(operations);
    ASSERT_NE(0u, last);
    const std::string lost = "killed at operation " + operations[last - 1] + ", the download folder lost";
    ASSERT_NO_FATAL_FAILURE(KilledAndLost(last, lost));
    const std::string log = install.Path() + ".operations";
    ASSERT_TRUE(RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode.has_value());
    const auto undoing = LinesOf(log);
    fs::remove(log);
    ASSERT_TRUE(Whole(files, 1)) << lost << ": undone";
    ForEachKillPoint(
        undoing, 1, undoing.size(), lost + ", its undo killed", [&](std::size_t n, const std::string& context) {
            ASSERT_NO_FATAL_FAILURE(KilledAndLost(last, lost));
            const ProgramRun killed = RunKilledAt(n);
            ASSERT_EQ(SIGKILL, killed.endingSignal) << context << "\n" << killed.output;
            fs::remove(install / "launches.txt");
            ExpectHeldBack(files, RunPatchwell(WithoutLeakCheck()), context + ", run offline again");
            ExpectRelease2Served(release, context + ", then served release 2");
        });
}

INSTANTIATE_TEST_SUITE_P(OnExt4, PatchwellRespellingSwapSlowTest, testing::Values(kExt4),
    [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(OnExfat, PatchwellRespellingSwapSlowTest, testing::Values(kExfat),
    [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(OnExt4, PatchwellRespellingUndoneSlowTest, testing::Values(kExt4),
    [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(OnExt4WithoutLinks, PatchwellRespellingUndoneSlowTest, testing::Values(kExt4WithoutLinks),
    [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(OnExfat, PatchwellRespellingUndoneSlowTest, testing::Values(kExfat),
    [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(OnExt4, PatchwellUndoKilledSlowTest, testing::Values(kExt4),
    [](const auto& info) { return std::string(info.param.name); });

// One instantiation each, so that each runs as a test of its own, beside the other.
// A file of release 1 that release 2 turns into a folder spelt otherwise
// (its case, "ss" for "ß", composed letters decomposed), in the top folder
// and below one: the file is cleared from the folder's way as it would be
// were the folder spelt alike, so that nothing the updater put there stands
// unrecorded; release 3, which puts a file below the first spelling, installs
// too, and the run after it is up to date.
TEST_P(PatchwellRespellingSlowTest, AFileTurnedIntoAFolderOfAnotherSpellingIsClearedAsItsOwn)
{
    struct Turned
    {
        const char* file;
        const char* folder;
        // Only in letter case, which exFAT takes for one name: through FUSE
        // the kernel keeps for a second what it saw at the other spelling.
        bool caseAlone;
    };
    const Turned cases[] = {{"A.txt", "a.txt", true}, {"Gro\u00DF.bin", "gross.bin", false},
        {"Caf\u00E9", "Cafe\u0301", false}, {"Data/Gro\u00DF.bin", "Data/gross.bin", false}};
    for (const Turned& turned : cases)
    {
        if (turned.caseAlone && GetParam().exfat)
            continue;
        const std::string context = std::string(turned.file) + " into " + turned.folder + "/";
        InstallRelease1();
        WriteFile(install / turned.file, ContentOf(turned.file, "1"));
        auto release = ListOf(1);
        release.emplace("./" + std::string(turned.file), "1");
        WriteFile(install / "local_list.txt", ListText(release));

        release.erase("./" + std::string(turned.file));
        const std::string below = std::string(turned.folder) + "/x1";
        release.emplace("./" + below, "2");
        ServeRelease(1);
        Serve("list.txt", ListText(release));
        Serve(below, ContentOf(below, "2"));
        const ProgramRun two = RunPatchwell();
        EXPECT_EQ(0, two.exitCode) << context << "\n" << two.output;
        EXPECT_EQ(release, Record()) << context << "\n" << two.output;
        EXPECT_TRUE(FileHolds(install / below, ContentOf(below, "2"))) << context;
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(install / turned.file)))
            << context << ": the old file stands, and the record no longer names it";
        EXPECT_EQ(Files{}, Leftovers()) << context;

        release.emplace("./" + std::string(turned.file) + "/y", "3");
        const std::string y = std::string(turned.file) + "/y";
        Serve("list.txt", ListText(release));
        Serve(y, ContentOf(y, "3"));
        const ProgramRun three = RunPatchwell();
        EXPECT_EQ(0, three.exitCode) << context << "\n" << three.output;
        EXPECT_EQ("1 file updated", ClosingLine(three)) << context << "\n" << three.output;
        EXPECT_EQ(release, Record()) << context;
        EXPECT_TRUE(FileHolds(install / y, ContentOf(y, "3"))) << context;
        ExpectTheNextRunUpToDate(context);
        if (HasFailure())
            return;
    }
}

// A file of release 1 ("P.txt", "M/Gro\u00DF.bin") that release 2 turns into a
// folder spelt otherwise ("p.txt/q", "m/gross.bin/x1") and release 3 back
// into a file at its first spelling: on a disk that keeps the two spellings
// apart, release 3's file stands beside the folder, and the files the record
// names in it, which the list drops, go with the folders they leave empty,
// so that nothing the updater put there stands unrecorded. Release 4, which
// spells the file as release 2 spelt the folder, takes it to that spelling,
// and each next run is up to date. (On exFAT, which takes a case for one
// name, only "\u00DF" and "ss" are two.)
TEST_P(PatchwellRespellingSlowTest, AFolderTurnedBackIntoAFileOfAnotherSpellingLeavesNothingUnrecorded)
{
    struct Turned
    {
        const char* file;
        const char* folder;
        const char* below;
        bool caseAlone;
    };
    std::vector<Turned> turned;
    for (const Turned& one :
        {Turned{"P.txt", "p.txt", "q", true}, Turned{"M/Gro\u00DF.bin", "m/gross.bin", "x1", false}})
        if (!(one.caseAlone && GetParam().exfat))
            turned.push_back(one);
    const auto serve = [&](const std::function<std::pair<std::string, std::string>(const Turned&)>& entry) {
        auto release = ListOf(1);
        for (const Turned& one : turned)
        {
            const auto [path, value] = entry(one);
            release.emplace("./" + path, value);
            Serve(path, ContentOf(path, value));
        }
        Serve("list.txt", ListText(release));
        return release;
    };
    std::size_t launches = 0;
    const auto expectRun = [&](const Entries& release, const std::string& closing, const std::string& which) {
        const std::size_t before = server.RequestCount();
        const ProgramRun run = RunPatchwell();
        EXPECT_EQ(0, run.exitCode) << which << "\n" << run.output;
        EXPECT_EQ(closing, ClosingLine(run)) << which << "\n" << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("refused")) << which << "\n" << run.output;
        ++launches;
        EXPECT_EQ(launches, WaitForLaunches(install / "game", launches).size()) << which << ": the game is started";
        EXPECT_EQ(release, Record()) << which << "\n" << run.output;
        ExpectWholeAndAsRecorded(which);
        EXPECT_EQ(Files{}, Leftovers()) << which;
        EXPECT_EQ(Files{}, Snapshot(install / "download")) << which;
        return PathsRequested(before);
    };
    const std::string count = CountOf(turned.size()) + " updated";

    InstallRelease1();
    ServeRelease(1);
    const Entries one = serve([](const Turned& t) { return std::pair<std::string, std::string>{t.file, "1"}; });
    for (const Turned& t : turned)
        WriteFile(install / t.file, ContentOf(t.file, "1"));
    WriteFile(install / "local_list.txt", ListText(one));

    const Entries two = serve([](const Turned& t) {
        return std::pair<std::string, std::string>{std::string(t.folder) + "/" + t.below, "2"};
    });
    expectRun(two, count, "release 2");

    const Entries three = serve([](const Turned& t) { return std::pair<std::string, std::string>{t.file, "3"}; });
    expectRun(three, count, "release 3");
    for (const Turned& t : turned)
    {
        EXPECT_TRUE(FileHolds(install / t.file, ContentOf(t.file, "3"))) << t.file;
        EXPECT_FALSE(fs::exists(fs::symlink_status(install / (std::string(t.folder) + "/" + t.below))))
            << t.folder << ": a file the record no longer names stands";
        EXPECT_FALSE(fs::exists(fs::symlink_status(install / t.folder))) << t.folder << ": a folder left empty";
    }
    EXPECT_EQ(std::string::npos, ReadFile(install / "local_list.txt").find("own ")) << "nothing of release 2 stays";
    expectRun(three, "the installation is up to date", "the run after release 3");

    // Through FUSE the kernel keeps for a second what it saw at each
    // spelling of a name, and takes a file where it saw a folder for a
    // broken one: the test's own look at "M/gross.bin/" is let go of.
    if (GetParam().exfat)
    {
        ::sync();
        std::ofstream("/proc/sys/vm/drop_caches") << "2\n";
    }
    const Entries four = serve([](const Turned& t) { return std::pair<std::string, std::string>{t.folder, "4"}; });
    expectRun(four, count, "release 4");
    for (const Turned& t : turned)
    {
        EXPECT_TRUE(FileHolds(install / t.folder, ContentOf(t.folder, "4"))) << t.folder;
        EXPECT_FALSE(fs::exists(fs::symlink_status(install / t.file))) << t.file << ": the old spelling stands";
    }
    expectRun(four, "the installation is up to date", "the run after release 4");
}

INSTANTIATE_TEST_SUITE_P(OnExt4, PatchwellRespellingSlowTest, testing::Values(kExt4),
    [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(OnExfat, PatchwellRespellingSlowTest, testing::Values(kExfat),
    [](const auto& info) { return std::string(info.param.name); });
}
