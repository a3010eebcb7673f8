/*
 * Tests LoggerHandle, LoggerManager and OutputFile. A handle opens by name and is enabled only
 * while the process-wide manager has a logger of that name, registered before or after Open. The
 * manager counts every live handle, and written lines get a "[HH:MM:SS] " prefix. Lines from
 * several threads must stay whole and in order within each thread. A file that cannot be opened or
 * written must throw. The fixture gives each test its own temporary folder and removes it
 * afterwards, and tests suffix logger names with the test name because the manager's table
 * outlives each test.
 */
#include "Orrin/Logger.h"
#include "Orrin/File.h"

#include "TestSupport/TraceCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Orrin::LoggerHandle;
using Orrin::LoggerManager;

// "[HH:MM:SS] " in front of the text.
bool IsTimed(const std::string& line)
{
    // In the shape, a '0' position must hold a digit and every other character must match exactly,
    // so "[09:05:07] x" passes.
    const std::string shape = "[00:00:00] ";
    if (line.size() < shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i])
            return false;
    return true;
}

class LoggerTest : public testing::Test
{
protected:
    // The folder name joins the process id and test name, so concurrent runs and separate tests
    // never share files.
    LoggerTest()
        : m_folder(std::filesystem::temp_directory_path() /
                   ("orrin-logger-" + std::to_string(::getpid()) + "-" +
                       testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        std::filesystem::create_directories(m_folder);
    }
    ~LoggerTest() override { std::filesystem::remove_all(m_folder); }

    std::string PathOf(const std::string& name) const { return (m_folder / (name + ".log")).string(); }

    // A name no other test uses, so the process-wide table does not carry over.
    std::string UniqueName(const std::string& name) const
    {
        return name + "." + testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    std::vector<std::string> LinesOf(const std::string& path) const
    {
        std::ifstream file(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    std::filesystem::path m_folder;
};

TEST_F(LoggerTest, HandleWithoutARegisteredLoggerStaysSilent)
{
    LoggerHandle handle;
    // No test registers this bare name, so the handle stays disabled and writing creates nothing
    // in the folder.
    handle.Open("GameClientReceiveCommands");
    EXPECT_FALSE(handle.IsEnabled());
    EXPECT_NO_THROW(handle.WriteLine("ignored, CmdType : 1, CmdLength : 2"));
    EXPECT_TRUE(std::filesystem::is_empty(m_folder));
}

TEST_F(LoggerTest, HandlesLiveInTheManagerForTheirWholeLife)
{
    // Counts are taken relative to the start, since the manager is process-wide.
    const std::size_t before = LoggerManager::Instance().GetHandleCount();
    {
        LoggerHandle neverOpened;
        LoggerHandle opened;
        opened.Open(UniqueName("log"));
        opened.Open(UniqueName("other")); // asks again: still one entry
        // Both handles count, opened or not, and opening twice still makes a single entry.
        EXPECT_EQ(LoggerManager::Instance().GetHandleCount(), before + 2);
    }
    // Destroying the handles removes their entries again.
    EXPECT_EQ(LoggerManager::Instance().GetHandleCount(), before);
}

TEST_F(LoggerTest, RegisteredLoggerEnablesHandlesThatAskedAndLaterOnes)
{
    const std::string name = UniqueName("GameClientSendCommands");
    LoggerHandle early;
    early.Open(name);
    LoggerHandle other;
    other.Open(UniqueName("unrelated"));

    // Registering after early's Open still enables it, and a later Open of the same name is
    // enabled at once.
    LoggerManager::Instance().AddLogger(name, PathOf("send"));
    EXPECT_TRUE(early.IsEnabled());
    EXPECT_FALSE(other.IsEnabled());
    LoggerHandle late;
    late.Open(name);
    EXPECT_TRUE(late.IsEnabled());

    early.WriteLine("first, ThemeId : 7, CmdType : 3, CmdLength : 12");
    late.WriteLine("second");
    other.WriteLine("nowhere");
    const auto lines = LinesOf(PathOf("send"));
    // Two lines only: the unrelated handle's write went nowhere.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(IsTimed(lines[0])) << lines[0];
    EXPECT_TRUE(IsTimed(lines[1])) << lines[1];
    // substr(11) drops the 11-character "[HH:MM:SS] " prefix.
    EXPECT_EQ(lines[0].substr(11), "first, ThemeId : 7, CmdType : 3, CmdLength : 12");
    EXPECT_EQ(lines[1].substr(11), "second");
}

TEST_F(LoggerTest, SharedFileKeepsEveryLineWholeAcrossThreads)
{
    const std::string name = UniqueName("shared");
    LoggerManager::Instance().AddLogger(name, PathOf("shared"));
    constexpr int threads = 4, linesEach = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            LoggerHandle handle; // two handles per file would do; one per thread shares it four ways
            handle.Open(name);
            for (int i = 0; i < linesEach; ++i)
                handle.WriteLine("thread " + std::to_string(t) + " line " + std::to_string(i) +
                                 std::string(100, static_cast<char>('a' + t)));
        });
    for (auto& writer : writers)
        writer.join();

    const auto lines = LinesOf(PathOf("shared"));
    EXPECT_EQ(lines.size(), std::size_t{threads * linesEach});
    std::vector<int> next(threads, 0); // each thread's lines arrive whole and in its order
    for (const auto& line : lines)
    {
        ASSERT_TRUE(IsTimed(line)) << line;
        // Index 18 is the thread digit: 11 prefix characters plus the 7 of "thread ". It is a
        // single digit because there are at most 4 threads.
        const int t = line[18] - '0';
        ASSERT_TRUE(t >= 0 && t < threads) << line;
        // next[t]++ requires each thread's lines in the order written, and the full text catches
        // any line split or mixed with another.
        EXPECT_EQ(line.substr(11), "thread " + std::to_string(t) + " line " + std::to_string(next[t]++) +
                                       std::string(100, static_cast<char>('a' + t)));
    }
}

TEST_F(LoggerTest, TimedLineShowsTheTwentyFourHourTimeOfDay)
{
    std::tm morning{};
    morning.tm_hour = 9;
    morning.tm_min = 5;
    morning.tm_sec = 7;
    // Each time field is padded to two digits.
    EXPECT_EQ(Orrin::OutputFile::FormatTimedLine(morning, "text"), "[09:05:07] text");
    std::tm evening{};
    evening.tm_hour = 23;
    evening.tm_min = 59;
    evening.tm_sec = 59;
    // The '%' in the text comes through unchanged.
    EXPECT_EQ(Orrin::OutputFile::FormatTimedLine(evening, "100% sure"), "[23:59:59] 100% sure");
}

TEST_F(LoggerTest, UnopenableFileIsRefusedAndEnablesNothing)
{
    const std::string name = UniqueName("broken");
    LoggerHandle handle;
    handle.Open(name);
    TestSupport::TraceCapture trace;
    // The missing subfolder makes the file unopenable; AddLogger must throw, trace the FAIL line
    // and path, and leave the handle disabled.
    EXPECT_THROW(
        LoggerManager::Instance().AddLogger(name, (m_folder / "missing" / "x.log").string()), Orrin::Exception);
    EXPECT_FALSE(handle.IsEnabled());
    EXPECT_THAT(trace.Texts(), testing::ElementsAre("FAIL: Orrin::OutputFile::OutputFile - Cannot open the log file",
                                   "  path: " + (m_folder / "missing" / "x.log").string()));
}

TEST_F(LoggerTest, WriteToAFailedStreamThrows)
{
    // /dev/full opens, but every write to it fails for lack of space, so WriteLine's stream check
    // throws.
    Orrin::OutputFile full("/dev/full");
    try
    {
        full.WriteLine("no room");
        FAIL() << "no exception";
    }
    catch (const Orrin::Exception& e)
    {
        EXPECT_EQ(e.GetFunction(), "Orrin::OutputFile::WriteLine");
        EXPECT_EQ(e.GetMessage(), "Check failed \"!m_file.fail()\"");
    }
}
}
