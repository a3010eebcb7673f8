/*
 * Tests how Patchwell reads, checks, compares and writes "name,value" file lists, and how it saves
 * one to disk. Table-driven suites run one test per case through the line reader (ReadListLines),
 * the check that text is a file list at all (IsFileListText) and a save-then-reload round trip.
 * Separate tests pin down the single-line reader, the choice of new and changed entries, the
 * written form and a failed save. Each case's PrintTo gives its description, and CaseName builds
 * the test name from it.
 */
#include "Patchwell/FileList.h"
#include "Patchwell/FileOperations.h"

#include "PatchwellFixtures.h"
#include "TestSupport/UnremovableFile.h"
#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>
#include <vector>

#include <ostream>

using Patchwell::FileList;
using PatchwellTest::Entries;
using PatchwellTest::EntriesOf;
using PatchwellTest::FileListOf;

namespace
{
using Lines = std::vector<std::pair<std::string, std::string>>;

// One expected reading of a text as (name, value) pairs; `what` also becomes the test's name.
struct ListCase
{
    const char* what;
    std::string text;
    Lines expected;
};

// Lets gtest print a failing case by its description instead of its raw fields.
void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << c.what;
}

class FileListLinesTest : public testing::TestWithParam<ListCase>
{};

// Copies each read entry into a plain pair so the whole result compares at once against
// `expected`.
TEST_P(FileListLinesTest, ReadsEachLineInOrder)
{
    Lines lines;
    for (const auto& line : Patchwell::ReadListLines(GetParam().text))
        lines.emplace_back(line.name, line.value);
    EXPECT_EQ(GetParam().expected, lines) << GetParam().what;
}

// A 2000-byte value, used to show that a very long line is still read as one entry.
const std::string kLongValue(2000, 'v');

// In the zero-byte case, the length 13 keeps the "\0" and the "./b,2" line after it inside the
// string; only "./a" is expected, because the reader stops at the zero.
INSTANTIATE_TEST_SUITE_P(Lines, FileListLinesTest,
    testing::Values(ListCase{"plain lines", "./a.txt,1\n./b.dat,2\n", {{"./a.txt", "1"}, {"./b.dat", "2"}}},
        ListCase{"two commas: the value keeps the second", "./a.txt,1,2\n", {{"./a.txt", "1,2"}}},
        ListCase{"blanks and quotes leave the name", "\"./my file.txt\" ,3\n", {{"./myfile.txt", "3"}}},
        ListCase{"the value is kept exactly", "./a,\"1 2\" \n", {{"./a", "\"1 2\" "}}},
        ListCase{"the last line needs no line end", "./a,1\n./b,2", {{"./a", "1"}, {"./b", "2"}}},
        ListCase{"CRLF reads as LF", "./a,1\r\n./b,2\r\n", {{"./a", "1"}, {"./b", "2"}}},
        ListCase{"a line without a comma is ignored", "header\n./a,1\n\n", {{"./a", "1"}}},
        ListCase{"a name listed twice is read twice", "./a,1\n./a,2\n", {{"./a", "1"}, {"./a", "2"}}},
        ListCase{"a zero byte ends the text", std::string("./a,1\n\0./b,2\n", 13), {{"./a", "1"}}},
        ListCase{"an over-long line is one entry and the next line stays whole", "./long," + kLongValue + "\n./b,2\n",
            {{"./long", kLongValue}, {"./b", "2"}}}),
    [](const testing::TestParamInfo<ListCase>& info) { return TestSupport::CaseName(info.param.what); });

struct ListTextCase
{
    const char* name;
    std::string text;
    // The exact message IsFileListText must give; it must stay empty when the text is accepted.
    std::string problem; // empty when the text is a file list
};

void PrintTo(const ListTextCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileListTextTest : public testing::TestWithParam<ListTextCase>
{};

TEST_P(FileListTextTest, RefusesWhatIsNoFileList)
{
    std::string problem;
    // The call must return true exactly when no problem is expected, and the message is compared
    // even when it should stay empty.
    EXPECT_EQ(GetParam().problem.empty(), Patchwell::IsFileListText(GetParam().text, problem));
    EXPECT_EQ(GetParam().problem, problem);
}

// A problem message quotes the offending line, at most its first 40 bytes followed by "...". The
// zero-byte message is built with length 39, 26 bytes of prefix plus the 13-byte line, so the zero
// and "garbage" stay inside it.
INSTANTIATE_TEST_SUITE_P(Texts, FileListTextTest,
    testing::Values(ListTextCase{"list", "./a.txt,1\r\n\r\n./b,2", ""}, ListTextCase{"empty", "", ""},
        ListTextCase{"blank_lines_only", "\n \t\n", ""},
        // Comments and headers: a line without "," is no entry, and the reader passes it over.
        ListTextCase{"lines_without_comma", "# file list of release 3\n./a,1\n./b 2\nend\n", ""},
        ListTextCase{"web_page", "<html>\n<body>Not Found</body>\n</html>\n",
            "line 1 is markup, not a \"name,value\" entry: <html>"},
        ListTextCase{"page_after_a_blank_line", "\n  <!DOCTYPE html>\n<p>Hello, world</p>",
            "line 2 is markup, not a \"name,value\" entry:   <!DOCTYPE html>"},
        ListTextCase{"one_line_page_with_a_comma", "<p>Hello, world</p>",
            "line 1 is markup, not a \"name,value\" entry: <p>Hello, world</p>"},
        ListTextCase{"zero_byte", std::string("./a,1\0garbage", 13),
            std::string("line 1 holds a zero byte: ./a,1\0garbage", 39)},
        ListTextCase{"long_markup_is_cut", "<" + std::string(100, 'x'),
            "line 1 is markup, not a \"name,value\" entry: <" + std::string(39, 'x') + "..."}),
    [](const testing::TestParamInfo<ListTextCase>& info) { return std::string(info.param.name); });

// ReadLine returns the bytes it consumed, up to and including the first "\n"; 0 means the text is
// used up. In "a\rb\r\n" all 5 bytes are consumed, only the first "\r" is dropped, and the line is
// "ab\r".
TEST(FileListTest, ReadLineTakesTheLineEndAndDropsTheFirstReturn)
{
    std::string line;
    EXPECT_EQ(3u, Patchwell::ReadLine("ab\n\ncd", line));
    EXPECT_EQ("ab", line);
    EXPECT_EQ(1u, Patchwell::ReadLine("\ncd", line));
    EXPECT_EQ("", line);
    EXPECT_EQ(2u, Patchwell::ReadLine("cd", line));
    EXPECT_EQ("cd", line);
    EXPECT_EQ(0u, Patchwell::ReadLine("", line));
    EXPECT_EQ(5u, Patchwell::ReadLine("a\rb\r\n", line));
    EXPECT_EQ("ab\r", line);
}

// Values compare byte for byte; names as the installation's file systems
// take them, so a respelled entry of an unchanged file is not fetched again.
TEST(FileListTest, ComparisonSelectsNewAndChangedEntriesByTheirFiles)
{
    // "./blank" differs only by a trailing blank and is selected. "./Respelled" and "no-dot-slash"
    // match local entries despite case or the missing "./" and are skipped. The
    // "./Respelled-changed" pair differs in case and value and is selected under the remote
    // spelling.
    const FileList remote = FileListOf({{"./same", "1"}, {"./changed", "2"}, {"./blank", "3 "}, {"./new", "4"},
        {"./Respelled", "5"}, {"no-dot-slash", "6"}, {"./Respelled-changed", "8"}});
    const FileList local = FileListOf({{"./same", "1"}, {"./changed", "1"}, {"./blank", "3"}, {"./only-local", "9"},
        {"./respelled", "5"}, {"./no-dot-slash", "6"}, {"./respelled-CHANGED", "7"}});
    const Entries expected{{"./changed", "2"}, {"./blank", "3 "}, {"./new", "4"}, {"./Respelled-changed", "8"}};
    EXPECT_EQ(expected, EntriesOf(Patchwell::SelectChangedEntries(remote, local)));
    // With an empty local list, every remote entry is selected.
    EXPECT_EQ(EntriesOf(remote), EntriesOf(Patchwell::SelectChangedEntries(remote, {})));
}

// Written in the order of the names, each spelt as it was given and with
// "./" in front, and read back as it was written.
TEST(FileListTest, WrittenListIsSortedAndReadsBack)
{
    // The expected text shows "./C" sorted between "./b" and "./d", so the order ignores case. The
    // name "d" gains "./" when written.
    const FileList list = FileListOf({{"./b", "2,x"}, {"./a", "1 "}, {"./C", "3"}, {"d", "4"}});
    const std::string text = Patchwell::FileListText(list);
    EXPECT_EQ("./a,1 \n./b,2,x\n./C,3\n./d,4\n", text);
    EXPECT_EQ(EntriesOf(list), EntriesOf(text));
    EXPECT_EQ("local_list.txt", Patchwell::MakeLocalListName("list.txt"));
}

struct RoundTripCase
{
    const char* what;
    std::string text;
    Entries expected;
    std::string written;
};

void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.what;
}

class FileListRoundTripTest : public testing::TestWithParam<RoundTripCase>
{};

// A saved list reads back as the list it was saved from, so that nothing
// counts as changed on the next run only because it was saved.
TEST_P(FileListRoundTripTest, ASavedListReadsBackAsItWasRead)
{
    const Entries read = EntriesOf(GetParam().text);
    EXPECT_EQ(GetParam().expected, read);
    // A "\r" just before the line end is written back doubled, so the reader's dropping of one
    // "\r" restores the value. A last line without a line end gains "\n".
    const std::string written = Patchwell::FileListText(FileListOf(read));
    EXPECT_EQ(GetParam().written, written);
    EXPECT_EQ(read, EntriesOf(written));
}

INSTANTIATE_TEST_SUITE_P(Returns, FileListRoundTripTest,
    testing::Values(
        RoundTripCase{"two returns before the line end", "./a.zip,v1\r\r\n", {{"./a.zip", "v1\r"}}, "./a.zip,v1\r\r\n"},
        RoundTripCase{"two returns inside the value", "./a,x\r\ry\n", {{"./a", "x\ry"}}, "./a,x\r\ry\n"},
        RoundTripCase{
            "a return in the name and one in the value", "./a\r\rb,1\r\n", {{"./a\rb", "1\r"}}, "./a\r\rb,1\r\n"},
        RoundTripCase{"two returns on a last line without line end", "./a,1\r\r", {{"./a", "1\r"}}, "./a,1\r\r\n"}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return TestSupport::CaseName(info.param.what); });

TEST(FileListTest, UnwritableListReportsTheReasonAndKeepsTheOldFile)
{
    PatchwellTest::TempFolder folder;
    Patchwell::FileOperations operations(folder.Path());
    // Write returns an errno value; a missing parent folder gives ENOENT.
    EXPECT_EQ(ENOENT, operations.Write(folder / "missing/local_list.txt", "./a,1\n"));
    PatchwellTest::WriteFile(folder / "local_list.txt", "./old,1\n");
    {
        TestSupport::UnwritableFolder unwritable(folder.Path());
        // Stops the test if the folder could not be made unwritable, since the checks below would
        // then prove nothing.
        ASSERT_TRUE(unwritable.Held());
        EXPECT_NE(0, operations.Write(folder / "local_list.txt", "./new,2\n"));
    }
    // The failed write must leave the earlier contents in place.
    EXPECT_EQ("./old,1\n", PatchwellTest::ReadFile(folder / "local_list.txt"));
}
}
