// Patchwell on a real exFAT, loop-mounted through FUSE, where a user may
// install: no hard links, no modes, no rename that refuses to replace, and
// names that ignore case. Skipped, saying why, where this process cannot
// mount one (see ExfatMount).
#include "TestSupport/ExfatMount.h"
#include "PatchwellRelease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace PatchwellTest;
using TestSupport::ProgramRun;

namespace
{
namespace fs = std::filesystem;

// The state letter of a process ('T' while it is stopped), or 0 when it is gone.
char StateOf(pid_t process)
{
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// The installation in a folder of its own on a freshly mounted exFAT, which
// shows every file as 0777: a program there is a regular file, its mode
// tells nothing.
class PatchwellExfatSlowTest : protected TestSupport::ExfatMount, public PatchwellReleaseSlowTest
{
protected:
    PatchwellExfatSlowTest()
        : PatchwellReleaseSlowTest(Folder().empty() ? fs::temp_directory_path().string() : Folder())
    {
        keepsModes = false;
    }

    void SetUp() override
    {
        if (!Missing().empty())
            GTEST_SKIP() << "no exFAT to run on: this needs " << Missing();
        ASSERT_EQ("", Failure()) << "cannot mount an exFAT";
        PatchwellReleaseSlowTest::SetUp();
    }

    // Patchwell with the fault library, stopped at its n-th file operation:
    // `whileStopped` runs then, and `signal` follows.
    ProgramRun RunStoppedAt(std::size_t n, int signal, const std::function<void()>& whileStopped)
    {
        std::atomic<pid_t> patchwell{0};
        return RunFaulted({{"FILE_FAULTS_AT", std::to_string(n)}, {"FILE_FAULTS_SIGNAL", std::to_string(SIGSTOP)}},
            [&](ProgramCommand& command) {
                command.onLine = [&](const std::string&, pid_t pid) { patchwell = pid; };
                command.signal = signal;
                command.signalWhen = [&] {
                    if (patchwell == 0 || StateOf(patchwell) != 'T')
                        return false;
                    whileStopped();
                    return true;
                };
            });
    }

    // The number of lines of the run's output that hold both texts.
    static std::size_t LinesHolding(const ProgramRun& run, const std::string& text, const std::string& also)
    {
        std::size_t count = 0;
        std::istringstream lines(run.output);
        for (std::string line; std::getline(lines, line);)
            if (line.find(text) != std::string::npos && line.find(also) != std::string::npos)
                ++count;
        return count;
    }
};

// An update from release 1 to 2 that brings a new updater, killed at each
// of its file operations in turn: the kill leaves a game and an updater to
// start, and one more run ends with every file as its record says, the new
// updater in place and nothing left behind.
TEST_F(PatchwellExfatSlowTest, AnUpdateKilledAtAnyOperationEndsAsRecordedWithTheGameAndTheUpdaterStartable)
{
    auto expected = ListOf(2);
    expected.emplace("./Patchwell", "2");
    KilledAtEachOperation([this] { ServeRelease2WithANewUpdater(); }, expected, ContentOf("Patchwell", "2"),
        "an update with a new updater");
}

// A release may turn a file into a folder and a folder into a file: what
// stands on the way is set aside and removed within the swap, and a kill at
// any operation ends whole after one more run.
TEST_F(PatchwellExfatSlowTest, AFileAndAFolderTradePlacesKilledAtAnyOperation)
{
    struct Release
    {
        const char* what;
        Entries before;
        Entries after;
    };
    const Release releases[] = {
        {"a file becomes a folder", {{"./data", "1"}}, {{"./data/x.dat", "2"}, {"./data/deeper/y.dat", "2"}}},
        {"a folder becomes a file", {{"./data/x.dat", "1"}, {"./data/deeper/y.dat", "1"}}, {{"./data", "2"}}},
    };
    // No release here brings an updater: the one in place stays.
    const std::string updater = ReadFile(install / "Patchwell");
    for (const auto& release : releases)
    {
        auto installed = ListOf(1);
        installed.insert(release.before.begin(), release.before.end());
        auto expected = ListOf(1);
        expected.insert(release.after.begin(), release.after.end());
        const auto prepare = [&] {
            InstallRelease1();
            for (const auto& [name, value] : release.before)
                WriteFile(install / Patchwell::FilePathOf(name), ContentOf(Patchwell::FilePathOf(name), value));
            WriteFile(install / "local_list.txt", ListText(installed));
            ServeRelease(1);
            Serve("list.txt", ListText(expected));
            for (const auto& [name, value] : release.after)
                Serve(Patchwell::FilePathOf(name), ContentOf(Patchwell::FilePathOf(name), value));
        };
        KilledAtEachOperation(prepare, expected, updater, release.what);
        if (HasFailure())
            return;
    }
}

// On a file system that ignores case, the list's names are compared with the
// updater's own files, the swap's names and the download folder without
// regard to case: each such name is refused in one line, counted as refused,
// never fetched. Of two names that are one but for case, the first the list
// gives is taken and the other refused; once the first is recorded, the
// other names a file up to date. The record never names a file another
// entry wrote, and the updater's configuration stays its own.
TEST_F(PatchwellExfatSlowTest, ListNamesThatAreOthersButForCaseAreRefused)
{
    InstallRelease1();
    const std::string configuration = ReadFile(install / "Patchwell.ccfg");
    // "./notes.txt" comes first in the list, "./Notes.txt" first in byte order:
    // the list's order decides.
    Serve("list.txt", ListText(ListOf(1)) +
                          "./PATCHWELL.CCFG,1\n./LOCAL_LIST.TXT,1\n./f1.txt,1\n./New_f1.txt,1\n./Download/f.txt,1\n"
                          "./notes.txt,1\n./Notes.txt,1\n");
    Serve("PATCHWELL.CCFG", "exe=game\ntempdir=download\npath=http://127.0.0.1:9/elsewhere\nversion_check=list.txt\n");
    Serve("LOCAL_LIST.TXT", "./f1.txt,9\n");
    for (const char* path : {"f1.txt", "New_f1.txt", "Download/f.txt", "notes.txt", "Notes.txt"})
        Serve(path, ContentOf(path, "1"));
    const std::vector<std::string> refused{
        "./PATCHWELL.CCFG", "./LOCAL_LIST.TXT", "./New_f1.txt", "./Download/f.txt", "./Notes.txt"};
    auto expected = ListOf(1);
    expected.emplace("./f1.txt", "1");
    expected.emplace("./notes.txt", "1");

    const auto expectUnharmed = [&](const ProgramRun& run, const std::string& which) {
        EXPECT_EQ(0, run.exitCode) << which << "\n" << run.output;
        EXPECT_EQ(configuration, ReadFile(install / "Patchwell.ccfg")) << which;
        EXPECT_EQ(expected, Record()) << which;
        ExpectWholeAndAsRecorded(which);
        EXPECT_EQ(Files{}, Snapshot(install / "download")) << which;
    };
    ProgramRun run = RunPatchwell();
    for (const auto& name : refused)
        EXPECT_EQ(1u, LinesHolding(run, name, "refused")) << name;
    EXPECT_TRUE(run.output.ends_with(", 5 refused\n")) << run.output;
    expectUnharmed(run, "the first run");
    // "./Notes.txt" names the file now recorded as "./notes.txt", at its value: up to date.
    run = RunPatchwell();
    EXPECT_TRUE(run.output.ends_with("\nthe installation is up to date, 4 refused\n")) << run.output;
    expectUnharmed(run, "the next run");
    for (const auto& path : PathsRequested())
        for (const auto& name : refused)
            EXPECT_NE("/patch/" + name.substr(2), path) << "fetched";
}

// Names the file system joins are one file on every road: a folder "Data"
// that a release turns into a file "data" is set aside and removed as any
// folder the record's files fill, unless a user's file is in it, which
// refuses the file once at its value; a file "conf" that becomes a folder
// "Conf" leaves the record in the same run. (Each case has names of its own:
// through FUSE, the kernel keeps for a second what it saw at a spelling.)
TEST_F(PatchwellExfatSlowTest, AFileAndAFolderInAnotherSpellingTradePlaces)
{
    auto serve = [&](const Entries& installed, const Entries& next) {
        InstallRelease1();
        for (const auto& [name, value] : installed)
            WriteFile(install / Patchwell::FilePathOf(name), ContentOf(Patchwell::FilePathOf(name), value));
        auto recorded = ListOf(1);
        recorded.insert(installed.begin(), installed.end());
        WriteFile(install / "local_list.txt", ListText(recorded));
        ServeRelease(1);
        auto release = ListOf(1);
        release.insert(next.begin(), next.end());
        Serve("list.txt", ListText(release));
        for (const auto& [name, value] : next)
            Serve(Patchwell::FilePathOf(name), ContentOf(Patchwell::FilePathOf(name), value));
        return release;
    };

    auto expected = serve({{"./Data/x.dat", "1"}}, {{"./data", "2"}});
    ProgramRun run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(expected, Record()) << run.output;
    EXPECT_EQ(ContentOf("data", "2"), ReadFile(install / "data"));
    EXPECT_EQ(Files{}, Leftovers());

    serve({{"./Notes/x.dat", "1"}}, {{"./notes", "2"}});
    WriteFile(install / "Notes/mine.txt", "the user's");
    run = RunPatchwell();
    EXPECT_EQ(1u, LinesHolding(run, "refused " + install / "notes", "a folder stands at one of its names"))
        << run.output;
    EXPECT_EQ("the user's", ReadFile(install / "Notes/mine.txt"));
    run = RunPatchwell();
    EXPECT_TRUE(run.output.ends_with("\nthe installation is up to date, 1 refused\n")) << run.output;

    expected = serve({{"./conf", "1"}}, {{"./Conf/x.dat", "2"}});
    run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(expected, Record()) << "nothing recorded where a folder now leads to a file\n" << run.output;
    EXPECT_EQ(ContentOf("Conf/x.dat", "2"), ReadFile(install / "Conf/x.dat"));
}

// Release 1 names one folder in two spellings ("Strasse/A.txt" and
// "strasse/FLAG", one folder here), and the user keeps a folder "stra\u00DFe/"
// beside it, which exFAT keeps apart from "strasse/". Release 2 turns FLAG
// into a folder spelt otherwise ("strasse/flag/ss2.txt"): the recorded FLAG
// is the updater's own whichever folder the user keeps beside its folder,
// and is cleared from the folder's way: the release installs in one run,
// the user's folder stays as it was, and the next run is up to date.
TEST_F(PatchwellExfatSlowTest, ARecordedFileIsClearedFromAFoldersWayBesideAUsersFolderOfAnotherSpelling)
{
    InstallRelease1();
    auto release = ListOf(1);
    for (const char* name : {"./Strasse/A.txt", "./strasse/FLAG"})
    {
        release.emplace(name, "1");
        WriteFile(install / Patchwell::FilePathOf(name), ContentOf(Patchwell::FilePathOf(name), "1"));
    }
    WriteFile(install / "local_list.txt", ListText(release));
    const std::string mine = "stra\u00DFe/mine.txt";
    WriteFile(install / mine, "the user's");
    ServeRelease(1);
    release = ListOf(1);
    for (const char* name : {"./strasse/A.txt", "./strasse/flag/ss2.txt"})
    {
        release.emplace(name, "2");
        Serve(Patchwell::FilePathOf(name), ContentOf(Patchwell::FilePathOf(name), "2"));
    }
    Serve("list.txt", ListText(release));

    const ProgramRun run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("2 files updated", ClosingLine(run)) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("refused")) << run.output;
    EXPECT_EQ(1u, WaitForLaunches(install / "game", 1).size()) << "the game is started\n" << run.output;
    EXPECT_EQ(release, Record()) << run.output;
    ExpectWholeAndAsRecorded("release 2");
    EXPECT_EQ(ContentOf("strasse/flag/ss2.txt", "2"), ReadFile(install / "strasse/flag/ss2.txt"));
    EXPECT_EQ(ContentOf("strasse/A.txt", "2"), ReadFile(install / "strasse/A.txt"));
    EXPECT_EQ(Files{"mine.txt=the user's"}, Snapshot(install / "stra\u00DFe")) << "the user's folder as it was";
    EXPECT_EQ(Files{}, Leftovers());
    EXPECT_EQ(Files{}, Snapshot(install / "download"));
    ExpectTheNextRunUpToDate("the next run");
}

// A list that names one folder in two spellings ("./Data/a.txt" and
// "./data/b.txt"): on a file system that ignores case they are one folder,
// in the download folder as in the installation. Every file is in place
// after one run, and the next run fetches nothing.
TEST_F(PatchwellExfatSlowTest, AFolderTheListSpellsTwoWaysIsOneFolder)
{
    InstallRelease1();
    ServeRelease(1);
    auto release = ListOf(1);
    for (const char* name : {"./Data/a.txt", "./data/b.txt"})
    {
        release.emplace(name, "1");
        Serve(Patchwell::FilePathOf(name), ContentOf(Patchwell::FilePathOf(name), "1"));
    }
    Serve("list.txt", ListText(release));

    ProgramRun run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("2 files updated", ClosingLine(run)) << run.output;
    EXPECT_EQ(release, Record());
    ExpectWholeAndAsRecorded("one run");
    EXPECT_EQ(Files{}, Snapshot(install / "download"));
    ExpectTheNextRunUpToDate("the next run");
}

// A run killed while it downloads a release's files into a folder ("E")
// leaves that folder in the download folder, empty or with some of them,
// at any of the operations of the downloads. Releases after it spell the
// folder otherwise ("e"): the download folder's "E" is the folder they
// download to, and where a release has a file at its name ("e"), the folder
// goes in the run that downloads it. The first release after the kill is in
// place within two runs, another within one, and then the next run fetches
// nothing.
TEST_F(PatchwellExfatSlowTest, AFolderAKilledRunLeftInTheDownloadFolderServesAnySpellingOfIt)
{
    struct Release
    {
        // The release's files beside release 1's.
        Entries files;
        // The runs it may take to be in place.
        int runs;
    };
    struct Case
    {
        const char* what;
        // The folder of the killed release's files, as it spells it.
        const char* folder;
        std::vector<Release> after;
    };
    // Each case has names of its own: through FUSE, the kernel keeps for a
    // second what it saw at a spelling.
    const Case cases[] = {
        {"a release in the folder's other case, then one that turns it into a file", "E",
            {{{{"./e/x.txt", "2"}, {"./e/y.txt", "2"}}, 2}, {{{"./e", "3"}}, 1}}},
        {"a release with a file at the folder's other case", "F", {{{{"./f", "3"}}, 1}}},
    };
    // The releases after a kill, each in turn; false once one was not as expected.
    const auto releasesAfter = [this](const Case& c, const std::string& killed) {
        for (const auto& next : c.after)
        {
            auto release = ListOf(1);
            release.insert(next.files.begin(), next.files.end());
            const std::string context = std::string(c.what) + ", " + killed + ", then " + ListText(release);
            Serve("list.txt", ListText(release));
            for (const auto& [name, value] : next.files)
                Serve(Patchwell::FilePathOf(name), ContentOf(Patchwell::FilePathOf(name), value));
            std::string outputs;
            for (int run = 0; run < next.runs && Record() != release; ++run)
            {
                const ProgramRun updating = RunPatchwell(WithoutLeakCheck());
                outputs += updating.output;
                EXPECT_EQ(0, updating.exitCode) << context << "\n" << updating.output;
            }
            EXPECT_EQ(release, Record()) << context << "\n" << outputs;
            ExpectWholeAndAsRecorded(context);
            EXPECT_EQ(std::string::npos, outputs.find("cannot save ")) << context << "\n" << outputs;
            const std::size_t before = server.RequestCount();
            const ProgramRun then = RunPatchwell(WithoutLeakCheck());
            EXPECT_EQ("the installation is up to date", ClosingLine(then)) << context << "\n" << then.output;
            EXPECT_EQ(Files{"/patch/list.txt"}, PathsRequested(before)) << context;
            EXPECT_EQ(Files{}, Leftovers()) << context;
            EXPECT_EQ(Files{}, Snapshot(install / "download")) << context;
            // A release builds on the one before it.
            if (HasFailure())
                return false;
        }
        return true;
    };
    for (const auto& c : cases)
    {
        const std::string folder = c.folder;
        auto killedRelease = ListOf(1);
        killedRelease.emplace("./" + folder + "/x.txt", "1");
        killedRelease.emplace("./" + folder + "/y.txt", "1");
        const auto prepare = [&] {
            InstallRelease1();
            ServeRelease(1);
            Serve("list.txt", ListText(killedRelease));
            for (const auto& [name, value] : killedRelease)
                if (const std::string path = Patchwell::FilePathOf(name); path.starts_with(folder + "/"))
                    Serve(path, ContentOf(path, value));
        };
        prepare();
        const std::string log = install.Path() + ".operations";
        ASSERT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode) << c.what;
        const auto operations = LinesOf(log);
        fs::remove(log);
        // The downloads: from the folder's making to the journal's first write.
        const std::size_t made = OperationHolding(operations, "mkdir " + install / ("download/" + folder));
        const std::size_t journal = OperationHolding(operations, " " + install / "download/..swap.");
        ASSERT_NE(0u, made) << c.what;
        ASSERT_LT(made, journal) << c.what;
        for (std::size_t n = made + 1; n <= journal; ++n)
        {
            if (IsFlush(operations[n - 1]))
                continue;
            const std::string killedAt = "killed at operation " + operations[n - 1];
            prepare();
            Environment faults = WithoutLeakCheck();
            faults.emplace_back("FILE_FAULTS_AT", std::to_string(n));
            faults.emplace_back("FILE_FAULTS_SIGNAL", std::to_string(SIGKILL));
            const ProgramRun killed = RunFaulted(std::move(faults));
            ASSERT_EQ(SIGKILL, killed.endingSignal) << c.what << ", " << killedAt << "\n" << killed.output;
            ASSERT_TRUE(fs::is_directory(install / ("download/" + folder))) << c.what << ", " << killedAt;
            if (!releasesAfter(c, killedAt))
                break;
        }
    }
}

// On exFAT the system numbers a folder anew once it has let go of it, as it
// does under memory pressure: an update that ended cleanly leaves no entry in
// the record of runs all the same, and the next run walks nothing. The run
// is stopped at its last operation before its end, while the system lets go
// of every folder no one holds.
TEST_F(PatchwellExfatSlowTest, ARunThatEndedCleanlyLeavesNoEntryThoughItsFoldersWereNumberedAnew)
{
    if (::access("/proc/sys/vm/drop_caches", W_OK) != 0)
        GTEST_SKIP() << "needs root to make the system let go of the folders it does not hold";
    const std::string log = install.Path() + ".operations";
    InstallRelease1();
    ServeRelease(2);
    ASSERT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode);
    const auto operations = LinesOf(log);
    fs::remove(log);
    ASSERT_EQ(Files{}, Snapshot(install / ".runs"));
    // The last operation, the entry's removal at the end, and the one before it.
    ASSERT_NE(std::string::npos, operations.back().find(" delete " + install / ".runs/"));
    const std::size_t beforeTheEnd = operations.size() - 1;

    InstallRelease1();
    ServeRelease(2);
    std::atomic<bool> letGo{false};
    const ProgramRun run = RunStoppedAt(beforeTheEnd, SIGCONT, [&] {
        ::sync();
        std::ofstream("/proc/sys/vm/drop_caches") << "2\n";
        letGo = true;
    });
    EXPECT_EQ(0, run.exitCode) << run.output;
    ASSERT_TRUE(letGo) << run.output;
    EXPECT_EQ(ListOf(2), Record());
    EXPECT_EQ(Files{}, Snapshot(install / ".runs")) << "the run's entry left at its end";

    const ProgramRun next = RunPatchwell();
    EXPECT_EQ(0, next.exitCode) << next.output;
    EXPECT_EQ(std::string::npos, next.output.find("looking")) << next.output;
    EXPECT_EQ(std::string::npos, next.output.find("clear")) << next.output;
}

// On exFAT through FUSE, the swap's new updater replaces the file of the
// updater that runs it, which FUSE then keeps under a hidden name of its own
// (".fuse_hidden…") until the process ends. A power cut after the swap's
// flush, while the updater's old file is deleted, leaves that file for good:
// the run after deletes it at its start, saying so, and nothing else of its
// form: the same name holding other bytes, the old updater's bytes under
// another hidden form or below the top folder, all stay. The release is
// whole, the game is started, and the run after says nothing of it.
TEST_F(PatchwellExfatSlowTest, TheUpdatersOldFileThatFuseKeptPastAPowerCutGoesAtTheNextStart)
{
    const std::string log = install.Path() + ".operations";
    ServeRelease2WithANewUpdater();
    ASSERT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode);
    const std::size_t deleted = OperationHolding(LinesOf(log), " delete " + install / "_Patchwell");
    fs::remove(log);
    ASSERT_NE(0u, deleted);

    ServeRelease2WithANewUpdater();
    const std::string old = ReadFile(install / "Patchwell");
    std::vector<std::pair<std::string, std::string>> hidden;
    // Stopped at the deletion: what FUSE keeps while the process runs.
    const ProgramRun cut = RunStoppedAt(deleted, SIGKILL, [&] {
        for (const auto& entry : fs::directory_iterator(install.Path()))
            if (const std::string name = entry.path().filename().string(); name.starts_with(".fuse_hidden"))
                hidden.emplace_back(name, ReadFile(entry.path().string()));
    });
    ASSERT_EQ(SIGKILL, cut.endingSignal) << cut.output;
    ASSERT_EQ(1u, hidden.size()) << cut.output;
    ASSERT_EQ(old, hidden[0].second) << "the running updater's old file";
    // The kill lets FUSE delete it; a power cut would have left it, as here.
    const std::string left = install / hidden[0].first;
    for (int waited = 0; fs::exists(fs::symlink_status(left)) && waited < 1000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    WriteFile(left, old);
    const std::vector<std::pair<std::string, std::string>> strangers{{".fuse_hidden00000abc00000001", "the user's"},
        {".fuse_hidden00000abc", old}, {"sub/.fuse_hidden00000abc00000002", old}};
    for (const auto& [name, content] : strangers)
        WriteFile(install / name, content);

    const ProgramRun next = RunPatchwell();
    EXPECT_EQ(0, next.exitCode) << next.output;
    EXPECT_NE(std::string::npos,
        next.output.find("removed " + left + ": the updater's old file, which the file system kept while it ran\n"))
        << next.output;
    EXPECT_FALSE(fs::exists(fs::symlink_status(left)));
    for (const auto& [name, content] : strangers)
        EXPECT_TRUE(FileHolds(install / name, content)) << name;
    auto expected = ListOf(2);
    expected.emplace("./Patchwell", "2");
    EXPECT_EQ(expected, Record()) << next.output;
    ExpectWholeAndAsRecorded("the run after the power cut");
    EXPECT_TRUE(FileHolds(install / "Patchwell", ContentOf("Patchwell", "2")));
    EXPECT_FALSE(WaitForLaunches(install / "game", 1).empty()) << "the game is started\n" << next.output;
    EXPECT_EQ(Files{}, Leftovers());
    EXPECT_EQ(Files{}, Snapshot(install / "download"));

    const ProgramRun after = RunPatchwell();
    EXPECT_EQ(0, after.exitCode) << after.output;
    EXPECT_EQ(std::string::npos, after.output.find(".fuse_hidden")) << after.output;
    EXPECT_EQ("the installation is up to date", ClosingLine(after)) << after.output;
}
}
