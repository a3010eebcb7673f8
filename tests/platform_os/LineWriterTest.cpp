// The programs' line writer against the outputs that do not take what it
// writes: a pipe whose reader stops reading (a pager not scrolled), with room
// for part of a text; a file that takes part of a write and refuses the rest
// (a full disk, a file size limit); a log another program left in the middle
// of a line; the count of lines another program dropped on the same output
// and handed over in the environment as it ended.
#include "os/LineWriter.h"

#include "TestSupport/CaseName.h"
#include "TestSupport/SmallDisk.h"
#include "TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A pipe the test reads, its reader stalled: filled to its last byte through
// a write end of the test's own, with bytes that no line holds.
class StalledPipe
{
public:
    StalledPipe()
    {
        if (::pipe2(m_ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        const int filler = ::open(("/proc/self/fd/" + std::to_string(m_ends[1])).c_str(), O_WRONLY | O_NONBLOCK);
        const std::string page(4096, kFilling);
        for (std::size_t size : {page.size(), std::size_t{1}})
            while (::write(filler, page.data(), size) > 0)
            {}
        ::close(filler);
    }
    ~StalledPipe()
    {
        ::close(m_ends[0]);
        ::close(m_ends[1]);
    }
    StalledPipe(const StalledPipe&) = delete;
    StalledPipe& operator=(const StalledPipe&) = delete;

    int WriteEnd() const { return m_ends[1]; }

    // The reader takes one page of the filling: room for one page.
    void TakeAPage()
    {
        char page[4096];
        ASSERT_EQ(static_cast<ssize_t>(sizeof page), ::read(m_ends[0], page, sizeof page));
    }

    // The reader takes everything there is; what was written after the
    // filling is kept.
    void TakeAll()
    {
        ::fcntl(m_ends[0], F_SETFL, O_NONBLOCK);
        char buffer[4096];
        for (ssize_t got; (got = ::read(m_ends[0], buffer, sizeof buffer)) > 0;)
            m_read.append(buffer, static_cast<std::size_t>(got));
        ::fcntl(m_ends[0], F_SETFL, 0);
    }

    std::string Written() const
    {
        std::string written = m_read;
        std::erase(written, kFilling);
        return written;
    }

private:
    static constexpr char kFilling = '\0';
    int m_ends[2] = {-1, -1};
    std::string m_read;
};

// Each line of a text, without its line end (a last one without an end too).
std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A numbered line of 80 bytes with its line end.
std::string NumberedLine(int number)
{
    char start[32];
    std::snprintf(start, sizeof start, "line %03d ", number);
    std::string line = start;
    line.resize(79, '.');
    return line + "\n";
}

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// A line that finds no room waits for the reader about a second, and is
// dropped; the lines after it wait for nothing. Once the reader reads, the
// next line says how many were dropped, once.
TEST(LineWriterSlowTest, AStalledReaderCostsOneWaitAndThenSaysWhatWasDropped)
{
    StalledPipe pipe;
    os::LineWriter writer(pipe.WriteEnd());
    const auto start = Clock::now();
    EXPECT_FALSE(writer.Write("the first line\n"));
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, os::kLineWaitAtMost) << "dropped at once, " << Seconds(waited) << " s";
    EXPECT_LT(waited, os::kLineWaitAtMost * 10) << "the reader held the writer";

    // Twenty more: a wait for each would take twenty times as long.
    const auto more = Clock::now();
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(writer.Write(NumberedLine(i)));
    EXPECT_LT(Clock::now() - more, os::kLineWaitAtMost * 2)
        << "the lines after a dropped one waited: " << Seconds(Clock::now() - more) << " s";

    pipe.TakeAll();
    EXPECT_TRUE(writer.Write("the reader reads again\n"));
    EXPECT_TRUE(writer.Write("and the next line goes as it is\n"));
    pipe.TakeAll();
    EXPECT_EQ("… 21 lines not shown\n"
              "the reader reads again\n"
              "and the next line goes as it is\n",
        pipe.Written());
}

// A text of many lines, and room for part of it: the lines that fit go,
// each whole, and the first that does not, and those after it, are
// dropped whole; the next text begins with their count on a line of its own.
TEST(LineWriterSlowTest, LinesGoWholeIntoAPipeWithRoomForPartOfThem)
{
    StalledPipe pipe;
    pipe.TakeAPage();
    os::LineWriter writer(pipe.WriteEnd());
    std::string text;
    std::vector<std::string> said;
    for (int i = 0; i < 100; ++i)
    {
        text += NumberedLine(i);
        said.push_back(NumberedLine(i).substr(0, 79));
    }
    EXPECT_FALSE(writer.Write(text));
    pipe.TakeAll();
    EXPECT_TRUE(writer.Write("next\n"));
    pipe.TakeAll();

    const std::vector<std::string> lines = LinesOf(pipe.Written());
    ASSERT_GE(lines.size(), 3u) << pipe.Written();
    std::size_t shown = 0;
    for (; shown < lines.size() && shown < said.size() && lines[shown] == said[shown]; ++shown)
    {}
    EXPECT_GT(shown, 0u) << "none of the lines that fit went";
    ASSERT_EQ(shown + 2, lines.size()) << "a line went in part:\n" << pipe.Written();
    EXPECT_EQ("… " + std::to_string(100 - shown) + " lines not shown", lines[shown]);
    EXPECT_EQ("next", lines[shown + 1]);
}

// A line longer than a pipe takes at once goes in parts, and a reader that
// stops between them cuts it short: the next text begins on a line of its
// own, after the count that tells the line was not shown whole.
TEST(LineWriterSlowTest, ALongLineCutShortByTheReaderIsEndedBeforeTheNextText)
{
    StalledPipe pipe;
    pipe.TakeAPage();
    os::LineWriter writer(pipe.WriteEnd());
    const std::string longLine(3 * 4096, 'x');
    EXPECT_FALSE(writer.Write(longLine + "\n"));
    pipe.TakeAll();
    EXPECT_TRUE(writer.Write("next\n"));
    pipe.TakeAll();
    const std::vector<std::string> lines = LinesOf(pipe.Written());
    ASSERT_EQ(3u, lines.size()) << "the next text began on the cut line: \""
                                << pipe.Written().substr(pipe.Written().find_last_of('x') + 1) << "\"";
    EXPECT_LT(lines[0].size(), longLine.size());
    EXPECT_EQ(std::string(lines[0].size(), 'x'), lines[0]);
    EXPECT_EQ("… 1 line not shown", lines[1]);
    EXPECT_EQ("next", lines[2]);
}

// A progress bar drawn in place goes without its line end, and the next
// drawing goes on with it: no line end is put between them.
TEST(LineWriterTest, APieceThatTheNextTextGoesOnWithIsLeftOpen)
{
    int ends[2];
    ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
    {
        os::LineWriter writer(ends[1]);
        EXPECT_TRUE(writer.Write("\ra.txt [###   ]  50%"));
        EXPECT_TRUE(writer.Write("\ra.txt [######] 100%"));
        EXPECT_TRUE(writer.Write("\ndone\n"));
    }
    ::close(ends[1]);
    char buffer[256];
    const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
    ::close(ends[0]);
    EXPECT_EQ("\ra.txt [###   ]  50%\ra.txt [######] 100%\ndone\n", std::string(buffer, got > 0 ? got : 0));
}

// A pipe the test reads once its writer is done.
class ReadPipe
{
public:
    ReadPipe()
    {
        if (::pipe2(m_ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
    }
    ~ReadPipe()
    {
        ::close(m_ends[0]);
        if (m_ends[1] >= 0)
            ::close(m_ends[1]);
    }
    ReadPipe(const ReadPipe&) = delete;
    ReadPipe& operator=(const ReadPipe&) = delete;

    int WriteEnd() const { return m_ends[1]; }

    // All that was written, the write end closed.
    std::string Written()
    {
        ::close(m_ends[1]);
        m_ends[1] = -1;
        std::string written;
        char buffer[4096];
        for (ssize_t got; (got = ::read(m_ends[0], buffer, sizeof buffer)) > 0;)
            written.append(buffer, static_cast<std::size_t>(got));
        return written;
    }

private:
    int m_ends[2] = {-1, -1};
};

// What a program that handed its outputs over left in the environment, and
// what the writers of those outputs say before their first line.
struct HandedOverCase
{
    const char* what;
    const char* variable;
    const char* value;
    std::string out;
    std::string errors;
};

void PrintTo(const HandedOverCase& c, std::ostream* os)
{
    *os << c.what;
}

class LinesHandedOverTest : public testing::TestWithParam<HandedOverCase>
{
protected:
    void TearDown() override { ::unsetenv(GetParam().variable); }
};

// The count goes before the first line of its output's writer, as the
// writer's own would; one that is no count is ignored. Either way the
// variable is gone, so that a program started next does not count again.
TEST_P(LinesHandedOverTest, TheCountGoesBeforeTheFirstLineOfItsOutput)
{
    const HandedOverCase& c = GetParam();
    ASSERT_EQ(0, ::setenv(c.variable, c.value, 1));
    ReadPipe out;
    ReadPipe errors;
    {
        os::LineWriter outWriter(out.WriteEnd());
        os::LineWriter errorWriter(errors.WriteEnd());
        os::TakeLinesNotShown(outWriter, errorWriter);
        EXPECT_EQ(nullptr, std::getenv(c.variable)) << "the variable stays for the programs started next";
        EXPECT_TRUE(outWriter.Write("first\n"));
        EXPECT_TRUE(errorWriter.Write("error\n"));
        EXPECT_TRUE(outWriter.Write("second\n"));
    }
    EXPECT_EQ(c.out + "first\nsecond\n", out.Written());
    EXPECT_EQ(c.errors + "error\n", errors.Written());
}

const HandedOverCase kHandedOver[] = {
    {"a count", os::kLinesNotShownVariable, "12", "… 12 lines not shown\n", ""},
    {"one line", os::kLinesNotShownVariable, "1", "… 1 line not shown\n", ""},
    {"the largest count", os::kLinesNotShownVariable, "999999999", "… 999999999 lines not shown\n", ""},
    {"a count of standard error", os::kErrorLinesNotShownVariable, "3", "", "… 3 lines not shown\n"},
    {"zero", os::kLinesNotShownVariable, "0", "", ""},
    {"empty", os::kLinesNotShownVariable, "", "", ""},
    {"digits then junk", os::kLinesNotShownVariable, "12abc", "", ""},
    {"a minus sign", os::kLinesNotShownVariable, "-3", "", ""},
    {"a plus sign", os::kLinesNotShownVariable, "+3", "", ""},
    {"a blank before", os::kLinesNotShownVariable, " 5", "", ""},
    {"hexadecimal", os::kLinesNotShownVariable, "0x1f", "", ""},
    {"one more than the largest", os::kLinesNotShownVariable, "1000000000", "", ""},
    {"more than 64 bits hold", os::kLinesNotShownVariable, "184467440737095516170", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Values, LinesHandedOverTest, testing::ValuesIn(kHandedOver),
    [](const testing::TestParamInfo<HandedOverCase>& info) { return TestSupport::CaseName(info.param.what); });

// Lines the writer dropped itself and those handed over are one count, told
// once, when the reader reads again.
TEST(LineWriterSlowTest, LinesHandedOverAreCountedWithTheWritersOwn)
{
    StalledPipe pipe;
    os::LineWriter writer(pipe.WriteEnd());
    EXPECT_FALSE(writer.Write("dropped\n"));
    ASSERT_EQ(0, ::setenv(os::kLinesNotShownVariable, "5", 1));
    os::TakeLinesNotShown(writer, writer);
    pipe.TakeAll();
    EXPECT_TRUE(writer.Write("next\n"));
    pipe.TakeAll();
    EXPECT_EQ("… 6 lines not shown\nnext\n", pipe.Written());
}

// Writes to a log that takes 10 bytes more and then refuses, until
// `giveRoom`: the line cut short is ended before the next text, which says
// that the lines dropped (the one cut short among them) were not shown.
void ExpectTheNextTextOnALineOfItsOwn(
    const std::string& log, const std::string& earlier, const std::function<void()>& giveRoom)
{
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_LE(0, fd) << std::strerror(errno);
    {
        os::LineWriter writer(fd);
        EXPECT_FALSE(writer.Write("clearing 1 piece that stopped runs left in /opt/velmora\n"));
        EXPECT_FALSE(writer.Write("a line that finds no room\n"));
        giveRoom();
        EXPECT_TRUE(writer.Write("cleared 1 piece\n"));
    }
    ::close(fd);
    std::ifstream in(log);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(earlier + "clearing 1\n… 2 lines not shown\ncleared 1 piece\n", written);
}

// A line of `size` bytes with its line end.
std::string EarlierLine(std::size_t size)
{
    return std::string(size - 1, '-') + "\n";
}

// The log's disk fills: a tmpfs gives a file whole pages, and the log's last
// page has room for 10 bytes.
TEST(LineWriterTest, AWriteCutShortByAFullDiskLeavesTheNextTextOnALineOfItsOwn)
{
    TestSupport::SmallDisk disk;
    if (disk.Folder().empty())
        GTEST_SKIP() << "needs " << disk.Missing();
    const std::string earlier = EarlierLine(4096 - 10);
    std::ofstream(disk / "log") << earlier;
    disk.Fill();
    ExpectTheNextTextOnALineOfItsOwn(disk / "log", earlier, [&] { disk.Free(); });
}

// The log reaches the size this process may give a file.
TEST(LineWriterTest, AWriteCutShortByAFileSizeLimitLeavesTheNextTextOnALineOfItsOwn)
{
    TestSupport::TempFolder folder;
    const std::string earlier = EarlierLine(100);
    std::ofstream(folder / "log") << earlier;
    struct sigaction ignore
    {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous
    {};
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    rlimit limit = before;
    limit.rlim_cur = earlier.size() + 10;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limit));
    const auto giveRoom = [&] {
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::sigaction(SIGXFSZ, &previous, nullptr);
    };
    ExpectTheNextTextOnALineOfItsOwn(folder / "log", earlier, giveRoom);
    giveRoom();
}

// Another program wrote to the log last and left its line unended (the
// updater's line cut short, then the game it started on the same log): the
// next line begins on a line of its own.
TEST(LineWriterTest, ALogLeftInTheMiddleOfALineByAnotherGetsItsLineEnded)
{
    TestSupport::TempFolder folder;
    for (const int mode : {O_APPEND, O_TRUNC})
    {
        SCOPED_TRACE(mode == O_APPEND ? ">> log" : "> log");
        std::ofstream(folder / "log") << "whole\nclearing 1";
        const int fd = ::open((folder / "log").c_str(), O_WRONLY | O_CLOEXEC | mode);
        ASSERT_LE(0, fd);
        if (mode == O_TRUNC)
        {
            EXPECT_EQ(5, ::write(fd, "first", 5)) << "another program's line, unended";
        }
        {
            os::LineWriter writer(fd);
            EXPECT_TRUE(writer.Write("mine\n"));
            EXPECT_TRUE(writer.Write("and mine\n"));
        }
        ::close(fd);
        EXPECT_EQ(
            mode == O_APPEND ? "whole\nclearing 1\nmine\nand mine\n" : "first\nmine\nand mine\n", folder.Read("log"));
    }
}
}
