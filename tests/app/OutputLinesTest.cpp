// The programs' lines as a person sees them where the output does not take
// them as they come: `./Patchwell | less` not scrolled, a reader of ten
// lines a second, `./Patchwell >> log` on a disk that fills, and a game whose
// content has mistakes (a slot its skeleton lacks, a version map that is no
// JSON) while its pager is not scrolled. Each line goes out whole or not at
// all, the first line that goes after some were dropped counts them, a line
// cut short is ended before the next, and neither program is held.
#include "GameRun.h"

#include "TestSupport/CaseName.h"
#include "TestSupport/HttpTestServer.h"
#include "TestSupport/ProgramRun.h"
#include "TestSupport/SmallDisk.h"
#include "TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace GameTest;

// Files enough that the swap says lines faster than a slow reader takes them.
constexpr int kFiles = 2000;

std::string FileName(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "f%04d.txt", i);
    return name;
}

// Each line of a text without its line end; a last one without an end too.
std::vector<std::string> LinesIn(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The count of a line that says how many were not shown.
std::optional<std::size_t> NotShownCount(const std::string& line)
{
    static const std::regex form("… ([0-9]+) lines? not shown");
    std::smatch count;
    if (!std::regex_match(line, count, form))
        return std::nullopt;
    return std::stoul(count[1]);
}

// A line of a program's voice: what a step waits on, with its seconds.
bool IsVoiceLine(const std::string& line)
{
    static const std::regex form(".*\\([0-9]+ s\\)");
    return std::regex_match(line, form);
}

// The lines of a run, its installation's path written "<installation>" and
// the milliseconds a refused connection took "N", so that two runs compare.
std::vector<std::string> Normalized(const std::string& output, const std::string& installation)
{
    static const std::regex took("after [0-9]+ ms");
    std::vector<std::string> lines;
    for (std::string line : LinesIn(output))
    {
        for (std::size_t at; (at = line.find(installation)) != std::string::npos;)
            line.replace(at, installation.size(), "<installation>");
        lines.push_back(std::regex_replace(line, took, "after N ms"));
    }
    return lines;
}

// How the lines a reader saw stand against those a reader that read them as
// they came saw of the same run.
struct Account
{
    // Lines of that run, shown here.
    std::size_t shown = 0;
    // What the lines that count the dropped ones count, and how many there are.
    std::size_t counted = 0;
    std::size_t counts = 0;
    // Lines that are none of that run's, or one more time than there: torn
    // or glued.
    std::vector<std::string> strange;
};

Account AccountOf(const std::vector<std::string>& seen, std::map<std::string, int> said)
{
    Account account;
    for (const std::string& line : seen)
    {
        if (const auto count = NotShownCount(line))
        {
            account.counted += *count;
            ++account.counts;
            continue;
        }
        if (IsVoiceLine(line))
            continue;
        const auto found = said.find(line);
        if (found == said.end() || found->second == 0)
        {
            account.strange.push_back(line);
            continue;
        }
        --found->second;
        ++account.shown;
    }
    return account;
}

std::size_t LinesOf(const std::map<std::string, int>& said)
{
    std::size_t lines = 0;
    for (const auto& [line, times] : said)
        lines += static_cast<std::size_t>(times);
    return lines;
}

// The fault library's log of operations, read as it grows.
class OperationsLog
{
public:
    explicit OperationsLog(std::string path) : m_path(std::move(path)) {}

    const std::string& Path() const { return m_path; }

    // Whether a line logged so far holds the text (no line end in it).
    bool Holds(const std::string& text)
    {
        std::lock_guard lock(m_mutex);
        std::ifstream log(m_path);
        log.seekg(static_cast<std::streamoff>(m_content.size()));
        std::string line;
        // Whole lines only: one being written is read once it is.
        while (std::getline(log, line) && !log.eof())
            m_content += line + "\n";
        std::size_t& from = m_lookedUpTo[text];
        if (from != std::string::npos && m_content.find(text, from) == std::string::npos)
        {
            from = m_content.size();
            return false;
        }
        from = std::string::npos;
        return true;
    }

private:
    std::string m_path;
    std::mutex m_mutex;
    std::string m_content;
    // For each text asked for, how far the content was looked through.
    std::map<std::string, std::size_t> m_lookedUpTo;
};

// An update of kFiles new files on the test server, for fresh installations
// of the game and the updater of this build; the game's script says one line
// and ends.
class UpdateFixture
{
protected:
    UpdateFixture()
    {
        std::string list;
        for (int i = 0; i < kFiles; ++i)
        {
            release.Write(FileName(i), "content " + std::to_string(i) + "\n");
            list += "./" + FileName(i) + ",2\n";
        }
        release.Write("list.txt", list);
        server.ServeFolder("/patch", release.Path());
    }

    std::unique_ptr<TestSupport::TempFolder> Installation() const
    {
        auto installation = std::make_unique<TestSupport::TempFolder>();
        InstallPrograms(installation->Path());
        std::ofstream(*installation / "Patchwell.ccfg")
            << "exe=game\ntempdir=download\npath=" + server.Url("/patch") + "\nversion_check=list.txt\n";
        installation->Write("SelvaneLua/main.lua", "release_print('the game runs')\n" + std::string(kEndAtOnce));
        return installation;
    }

    // The updater started in the installation, held at the swap's rename of
    // its tenth file from the end until `release` is made; the operations
    // it has done logged to `operations`.
    TestSupport::ProgramCommand HeldAtTheSwap(
        const TestSupport::TempFolder& installation, const std::string& operations, const std::string& release) const
    {
        TestSupport::ProgramCommand command = Started(installation.Path(), Start::Patchwell);
        for (const auto& setting : Faulted({{"FILE_FAULTS_IN", "Patchwell"}, {"FILE_FAULTS_LOG", operations},
                 {"FILE_FAULTS_BLOCK_ONLY", "rename"}, {"FILE_FAULTS_BLOCK", HeldFile(installation) + ":" + release}}))
            command.environment.push_back(setting);
        command.limit = 180s;
        return command;
    }

    static std::string HeldFile(const TestSupport::TempFolder& installation)
    {
        return installation / ("new_" + FileName(kFiles - 10));
    }

    // The rename the swap does last before it is held.
    static std::string LastRenameBeforeTheHold(const TestSupport::TempFolder& installation)
    {
        return "rename " + installation / ("new_" + FileName(kFiles - 11)) + " ";
    }

    // The lines of the update read as they come, each with the times it
    // comes: the updater's, and the game's (its traces and its script's).
    struct Said
    {
        std::map<std::string, int> updater;
        std::map<std::string, int> game;
        std::string firstLine;
    };

    const Said& AsSaid() const
    {
        static std::optional<Said> said;
        if (said)
            return *said;
        const auto installation = Installation();
        TestSupport::ProgramCommand command = Started(installation->Path(), Start::Patchwell);
        command.limit = 180s;
        const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
        EXPECT_EQ(0, run.exitCode) << run.output;
        said.emplace();
        for (const std::string& line : Normalized(run.output, installation->Path()))
        {
            if (IsVoiceLine(line))
                continue;
            if (said->firstLine.empty())
                said->firstLine = line;
            ++(IsGameLine(line) ? said->game : said->updater)[line];
        }
        return *said;
    }

    static std::string ClosingLine() { return std::to_string(kFiles) + " files updated"; }

    static bool IsGameLine(const std::string& line)
    {
        return line.starts_with("WARNING: ") || line.starts_with("[LUA-print] ");
    }

    TestSupport::TempFolder release;
    TestSupport::TempFolder logs;
    TestSupport::HttpTestServer server;
};

// A reader that does not take the lines as they come.
struct Reader
{
    const char* what;
    // It stops reading as the swap begins.
    bool stalls;
    // ... or it takes this much each `every`, from the start.
    std::size_t takes;
    std::chrono::milliseconds every;
    // It reads again only once the updater has ended, its closing line
    // dropped: the game started on the same output says first what it missed.
    bool untilTheEnd = false;
};

void PrintTo(const Reader& c, std::ostream* os)
{
    *os << c.what;
}

class UpdateLinesSlowTest : public UpdateFixture, public testing::TestWithParam<Reader>
{};

// The reader reads at its own pace (or not at all) until the swap is near
// its end; there the updater waits until the reader has taken all there was
// and reads as fast as it can. Every line it saw is one the updater or the
// game says, whole; those it did not see are counted by the lines that say
// so; the closing line and the game's lines come whole after them; and the
// update is done and recorded. A reader that reads again only after the
// updater's end misses the closing line: the updater hands the count of what
// it dropped to the game, whose first line comes after that count.
TEST_P(UpdateLinesSlowTest, EachLineGoesWholeOrIsCounted)
{
    const Reader& c = GetParam();
    const Said& said = AsSaid();
    const auto installation = Installation();
    OperationsLog operations(logs / "operations.log");
    const std::string release = logs / "release";
    TestSupport::ProgramCommand command = HeldAtTheSwap(*installation, operations.Path(), release);
    if (c.stalls)
        command.stallWhen = [&] { return operations.Holds(installation->Path() + "/download/new_"); };
    command.readAtMost = c.takes;
    command.readEvery = c.every;
    if (c.untilTheEnd)
        command.stalled = [&] { std::ofstream(release) << "the reader has stopped reading"; };
    else
    {
        command.resumeWhen = [&] { return operations.Holds(LastRenameBeforeTheHold(*installation)); };
        command.resumed = [&] { std::ofstream(release) << "the reader reads again"; };
    }
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(0, run.exitCode);
    ASSERT_TRUE(fs::exists(release)) << "the reader never read again";

    const std::vector<std::string> lines = Normalized(run.output, installation->Path());
    std::map<std::string, int> all = said.updater;
    for (const auto& [line, times] : said.game)
        all[line] += times;
    const Account account = AccountOf(lines, all);
    EXPECT_EQ(std::vector<std::string>{}, account.strange) << "lines torn, glued or said twice";
    EXPECT_GT(account.counts, 0u) << "no line was dropped: the reader kept up";
    EXPECT_GE(account.shown + account.counted, LinesOf(all))
        << account.shown << " lines shown and " << account.counted << " counted as not shown";
    if (c.untilTheEnd)
    {
        ASSERT_EQ(lines.end(), std::find(lines.begin(), lines.end(), ClosingLine()))
            << "the reader read again before the updater's end";
        const auto first = std::find_if(lines.begin(), lines.end(), IsGameLine);
        ASSERT_NE(lines.end(), first) << "no line of the game";
        ASSERT_NE(lines.begin(), first) << "the game's first line is the first";
        EXPECT_GT(NotShownCount(*(first - 1)).value_or(0), 0u)
            << "the game's first line \"" << *first << "\" comes after \"" << *(first - 1)
            << "\", not after the count of the updater's lines dropped last";
    }
    else
    {
        // Said once the reader reads again.
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), ClosingLine())) << "the closing line is lost";
    }
    std::map<std::string, int> game;
    for (const std::string& line : lines)
        if (IsGameLine(line))
            ++game[line];
    EXPECT_EQ(said.game, game) << "the game's lines";
    EXPECT_EQ(static_cast<std::size_t>(kFiles), LinesIn(installation->Read("local_list.txt")).size());
}

const Reader kReaders[] = {
    {"a pager not scrolled during the swap", true, 0, 0ms},
    {"a reader of ten lines a second", false, 80, 100ms},
    {"a pager not scrolled from the swap until the updater ended", true, 0, 0ms, true},
};

INSTANTIATE_TEST_SUITE_P(Readers, UpdateLinesSlowTest, testing::ValuesIn(kReaders),
    [](const testing::TestParamInfo<Reader>& info) { return TestSupport::CaseName(info.param.what); });

class FullDiskLinesSlowTest : public UpdateFixture, public testing::Test
{
protected:
    // The log on a disk of its own, with room for 10 bytes after an earlier
    // run's lines: a tmpfs gives a file whole pages, and the rest of the disk
    // is filled.
    void FillTheLogsDisk()
    {
        ASSERT_FALSE(disk.Folder().empty()) << "needs " << disk.Missing();
        earlier = "an earlier run's line\n" + std::string(4096 - 10 - 23, '-') + "\n";
        std::ofstream(disk / "log") << earlier;
        disk.Fill();
    }

    std::string Log() const
    {
        std::ifstream log(disk / "log");
        return std::string(std::istreambuf_iterator<char>(log), {});
    }

    TestSupport::SmallDisk disk;
    std::string earlier;
};

// `./Patchwell >> log`, the log's disk full from the start until the swap is
// near its end: the first line is cut short where the disk filled, and the
// next that goes, once there is room, begins on a line of its own, after the
// count of those dropped (the one cut short among them).
TEST_F(FullDiskLinesSlowTest, TheNextLineAfterOneCutShortBeginsOnALineOfItsOwn)
{
    if (disk.Folder().empty())
        GTEST_SKIP() << "needs " << disk.Missing();
    const Said& said = AsSaid();
    FillTheLogsDisk();
    const auto installation = Installation();
    OperationsLog operations(logs / "operations.log");
    const std::string release = logs / "release";
    TestSupport::ProgramCommand command = HeldAtTheSwap(*installation, operations.Path(), release);
    command.appendedTo = disk / "log";
    std::atomic<bool> ended{false};
    std::thread freeing([&] {
        while (!ended && !operations.Holds(LastRenameBeforeTheHold(*installation)))
            std::this_thread::sleep_for(10ms);
        disk.Free();
        std::ofstream(release) << "there is room";
    });
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    ended = true;
    freeing.join();
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(0, run.exitCode) << run.output;

    const std::string log = Log();
    ASSERT_TRUE(log.starts_with(earlier)) << log.substr(0, 5000);
    const std::vector<std::string> lines = Normalized(log.substr(earlier.size()), installation->Path());
    ASSERT_GE(lines.size(), 3u) << log.substr(earlier.size());
    EXPECT_EQ(said.firstLine.substr(0, 10), lines[0]) << "the first line, cut where the disk filled";
    EXPECT_TRUE(NotShownCount(lines[1])) << "\"" << lines[1] << "\" after the line cut short";
    const Account account = AccountOf(std::vector<std::string>(lines.begin() + 1, lines.end()), said.updater);
    EXPECT_EQ(std::vector<std::string>{}, account.strange) << "lines torn, glued or said twice";
    EXPECT_GE(account.shown + account.counted, LinesOf(said.updater))
        << account.shown << " lines shown and " << account.counted << " counted as not shown";
    EXPECT_EQ(ClosingLine(), lines.back());
}

// `./Patchwell >> log 2>&1`, the log's disk full until the updater has ended
// (the game it starts waits for that at its first look at the installation):
// the updater's first line is cut short, and the game on the same log begins
// its first line that goes on a line of its own.
TEST_F(FullDiskLinesSlowTest, TheGameTheUpdaterStartsBeginsOnALineOfItsOwn)
{
    if (disk.Folder().empty())
        GTEST_SKIP() << "needs " << disk.Missing();
    const Said& said = AsSaid();
    FillTheLogsDisk();
    const auto installation = Installation();
    const std::string release = logs / "release";
    TestSupport::ProgramCommand command = Started(installation->Path(), Start::Patchwell);
    for (const auto& setting : Faulted({{"FILE_FAULTS_IN", "game"},
             {"FILE_FAULTS_BLOCK", installation->Path() + "/SelvaneLua/main.lua:" + release}}))
        command.environment.push_back(setting);
    command.limit = 180s;
    command.appendedTo = disk / "log";
    command.appended = {1, 2};
    command.ended = [&] {
        disk.Free();
        std::ofstream(release) << "there is room";
    };
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(0, run.exitCode);
    // The game's output is not the test's pipe: its end is waited for by its
    // last line and the record of its run, which goes as it ends.
    for (auto waited = 0ms; waited < 60s && (Log().find("[LUA-print] the game runs") == std::string::npos ||
                                                !RecordOf(*installation).empty());
         waited += 10ms)
        std::this_thread::sleep_for(10ms);

    const std::string log = Log();
    ASSERT_TRUE(log.starts_with(earlier)) << log.substr(0, 5000);
    const std::vector<std::string> lines = Normalized(log.substr(earlier.size()), installation->Path());
    ASSERT_GE(lines.size(), 2u) << log.substr(earlier.size());
    EXPECT_EQ(said.firstLine.substr(0, 10), lines[0]) << "the first line, cut where the disk filled";
    const Account account = AccountOf(std::vector<std::string>(lines.begin() + 1, lines.end()), said.game);
    EXPECT_EQ(std::vector<std::string>{}, account.strange) << "lines torn or glued";
    EXPECT_GE(account.shown + account.counted, LinesOf(said.game))
        << account.shown << " lines shown and " << account.counted << " counted as not shown";
}

// A pager of the game's output.
struct Pager
{
    const char* what;
    // It reads nothing from the game's start...
    bool stalls;
    // ... until the content has been checked.
    bool readsAgain;
};

void PrintTo(const Pager& c, std::ostream* os)
{
    *os << c.what;
}

// The game, with two mistakes in its content that an honest server can ship:
// its script asks a skeleton for a slot it does not have, and the version map
// of a content folder is no JSON (found by the content sync's thread). Once
// the check has failed, the script says so in a file, and ends the engine
// when the test makes "end-now", saying so first.
class ContentMistakeLinesSlowTest : public testing::TestWithParam<Pager>
{
protected:
    ContentMistakeLinesSlowTest()
    {
        TestSupport::HttpReply noJson;
        noJson.body = "x{}";
        server.Route("GET", "/c/0.0.0/Lobby/Big/VersionV2.json", noJson);
        installation.Write("SelvaneLua/WebEnvironment.xml", "<Environment><name>testing</name></Environment>");
        installation.Write("SelvaneLua/Setting.xml",
            "<Settings><testing><patchWithCDN2>" + server.Url("/c/%s/%s/%s") + "</patchWithCDN2></testing></Settings>");
        installation.Write("hero.json", R"({"skeleton": {"spine": "3.8.99"}, "bones": [{"name": "root"}],
  "slots": [{"name": "body", "bone": "root", "attachment": "body"}],
  "skins": [{"name": "default", "attachments": {"body": {"body": {"width": 20, "height": 30}}}}]})");
        installation.Write("hero.atlas", "\nhero.png\nsize: 64,64\nbody\n  xy: 2, 4\n  size: 20, 30\n");
        installation.Write("hero.png", "png");
        installation.Write("SelvaneLua/main.lua", R"(
local hero = sp.SkeletonRenderer:createWithJsonFile('hero.json', 'hero.atlas')
hero:setAttachment('tail', 'body')
local pm = Selvane.GetPatchMgr()
pm:AddSceneRequireData(1, 'Lobby', 'Big', true)
pm:CheckSceneVersionData2(1, {
  OnProgress = function() end,
  OnGameVersionResoult = function(self, scene, ok, upToDate, reason)
    local checked = io.open('checked.part', 'w')
    checked:write(tostring(ok))
    checked:close()
    os.rename('checked.part', 'checked')
    cc.Director:getInstance():getScheduler():scheduleScriptFunc(function()
      if io.open('end-now') then
        release_print('the game ends')
        cc.Director:getInstance():endToLua()
      end
    end, 0, false)
  end,
}, '/VersionV2.json')
)");
    }

    TestSupport::TempFolder installation;
    TestSupport::HttpTestServer server;
};

// The game ends by itself as it would, whatever its reader does: where the
// reader reads, the mistakes are told in whole lines; where it reads again
// after them, the first line that goes counts those it missed.
TEST_P(ContentMistakeLinesSlowTest, TheGameIsNotHeldAndItsLinesGoWhole)
{
    const Pager& c = GetParam();
    const std::string checked = installation / "checked";
    const std::string endNow = installation / "end-now";
    TestSupport::ProgramCommand command = GameIn(installation.Path());
    command.limit = 120s;
    command.stallWhen = [&] { return c.stalls; };
    // A pager scrolled again once the content was checked tells the game to
    // end once it has read what there was; the others, at once.
    command.resumeWhen = [&] { return c.readsAgain && fs::exists(checked); };
    command.resumed = [&] { std::ofstream(endNow) << "now"; };
    std::atomic<bool> ended{false};
    std::thread ender;
    if (!c.readsAgain)
        ender = std::thread([&] {
            while (!ended && !fs::exists(checked))
                std::this_thread::sleep_for(10ms);
            std::ofstream(endNow) << "now";
        });
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    ended = true;
    if (ender.joinable())
        ender.join();
    SCOPED_TRACE(run.output);
    EXPECT_FALSE(run.timedOut) << "the game was held by its reader";
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("false", installation.Read("checked")) << "the version map was taken";

    const std::vector<std::string> lines = LinesIn(run.output);
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    if (!c.stalls)
    {
        EXPECT_TRUE(has("Slot not found: tail"));
        EXPECT_TRUE(has("JSON parsing error : 00000003 (at offset 0)"));
        EXPECT_TRUE(has("[LUA-print] the game ends"));
    }
    else if (c.readsAgain)
    {
        ASSERT_FALSE(lines.empty());
        EXPECT_GE(NotShownCount(lines[0]).value_or(0), 2u) << "the slot's line and the map's, missed";
        EXPECT_TRUE(has("[LUA-print] the game ends"));
    }
}

const Pager kPagers[] = {
    {"a reader that reads", false, false},
    {"a pager never scrolled", true, false},
    {"a pager scrolled once the content was checked", true, true},
};

INSTANTIATE_TEST_SUITE_P(Pagers, ContentMistakeLinesSlowTest, testing::ValuesIn(kPagers),
    [](const testing::TestParamInfo<Pager>& info) { return TestSupport::CaseName(info.param.what); });
}
