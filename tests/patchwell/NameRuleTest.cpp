#include "Patchwell/NameRule.h"

#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Patchwell::NameRule;

enum class Verdict
{
    Taken,
    Refused,
};

struct NameCase
{
    const char* what;
    std::string name;
    Verdict verdict;
    std::string pathOrReason; // the path when taken, else the reason
};

void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.what;
}

class NameRuleTest : public testing::TestWithParam<NameCase>
{};

const std::string kOut = "it leads out of the installation";
const std::string kLong = "a part of it is longer than a file name may be";
const std::string kReserved = "the swap keeps names beginning with \"_\" or \"new_\" for its own";
const std::string kHidden = "it is hidden: the updater keeps hidden names for its own";
const std::string kRecord = "it is the updater's record of installed files";
const std::string kList = "it is the file the updater keeps the server's list in";
const std::string kUnwritable = "it holds a character that file systems of the platform cannot hold in a name";

// The updater's own files in the cases below: the download folder
// "cache/download", the list "list.txt" with its record "local_list.txt",
// the updater "Patchwell" and the game "game".
NameRule Rule()
{
    return NameRule({"cache/download", "list.txt", "Patchwell", "game"});
}

// Every name the updater reads, as the list, its records and archives give it.
TEST_P(NameRuleTest, OneRuleForEveryName)
{
    const NameCase& c = GetParam();
    const auto checked = Rule().Check(c.name);
    EXPECT_EQ(c.verdict, checked ? Verdict::Taken : Verdict::Refused) << checked.reason;
    EXPECT_EQ(c.pathOrReason, c.verdict == Verdict::Taken ? checked.path : checked.reason);
}

INSTANTIATE_TEST_SUITE_P(Names, NameRuleTest,
    testing::Values(NameCase{"a file below the top", "./data/tables/a.lua", Verdict::Taken, "data/tables/a.lua"},
        NameCase{"a name without dot slash", "readme.txt", Verdict::Taken, "readme.txt"},
        NameCase{"an archive's folder", "pack/", Verdict::Taken, "pack/"},
        NameCase{"marks inside a name", "a_b/new.txt", Verdict::Taken, "a_b/new.txt"},
        NameCase{"a folder beside the download folder", "cache/downloads/x", Verdict::Taken, "cache/downloads/x"},
        NameCase{"a file name of 251 bytes", std::string(251, 'f'), Verdict::Taken, std::string(251, 'f')},
        NameCase{"a folder name of 255 bytes", std::string(255, 'd') + "/x", Verdict::Taken,
            std::string(255, 'd') + "/x"},
        NameCase{"up", "../victims/x", Verdict::Refused, kOut},
        NameCase{"up from below", "./data/../../x", Verdict::Refused, kOut},
        NameCase{"absolute", "/etc/passwd", Verdict::Refused, kOut},
        NameCase{"a drive", "C:/x", Verdict::Refused, kOut},
        NameCase{"a backslash", "a\\b", Verdict::Refused, kOut},
        NameCase{"a dot part", "a/./b", Verdict::Refused, kOut},
        NameCase{"an empty part", "a//b", Verdict::Refused, kOut},
        NameCase{"empty", "", Verdict::Refused, kOut},
        NameCase{"a zero byte", std::string("a\0b", 3), Verdict::Refused, kOut},
        NameCase{"longer than a list line", std::string(1024, 'l'), Verdict::Refused,
            "it is longer than a file list's line holds"},
        NameCase{"a file name with no room for its mark", std::string(252, 'f'), Verdict::Refused, kLong},
        NameCase{"a folder name past a file name", std::string(256, 'd') + "/x", Verdict::Refused, kLong},
        NameCase{"in the download folder", "./cache/download/.downloads", Verdict::Refused,
            NameRule::kInDownloadFolder},
        NameCase{"the download folder itself", "cache/download/", Verdict::Refused, NameRule::kInDownloadFolder},
        NameCase{"the record", "./local_list.txt", Verdict::Refused, kRecord},
        NameCase{"the list", "./list.txt", Verdict::Refused, kList},
        NameCase{"the configuration", "./Patchwell.ccfg", Verdict::Refused, "it is the updater's configuration"},
        NameCase{"the updater", "./Patchwell", Verdict::Taken, "Patchwell"},
        NameCase{"the game", "./game", Verdict::Taken, "game"},
        // The platform's file systems compare names without regard to case.
        NameCase{"the configuration in capitals", "./PATCHWELL.CCFG", Verdict::Refused,
            "it is the updater's configuration"},
        NameCase{"the record in capitals", "./LOCAL_LIST.TXT", Verdict::Refused, kRecord},
        NameCase{"a new file's mark in another case", "./New_f1.txt", Verdict::Refused, kReserved},
        NameCase{"the download folder in another case", "./Cache/DOWNLOAD/f.txt", Verdict::Refused,
            NameRule::kInDownloadFolder},
        // ext4's case folding joins letters an up-case table keeps apart.
        NameCase{"the record through a ligature", "./local_li\uFB05.txt", Verdict::Refused, kRecord},
        NameCase{"the list through a ligature", "./li\uFB06.txt", Verdict::Refused, kList},
        NameCase{"the record through a long s", "./local_li\u017Ft.txt", Verdict::Refused, kRecord},
        NameCase{"accented letters", "./\u00C9t\u00E9.txt", Verdict::Taken, "\u00C9t\u00E9.txt"},
        // Names whose fold cannot be told, as the fold words it.
        NameCase{"a code point that file systems ignore", "./local_list\u200B.txt", Verdict::Refused,
            "it holds a code point that file systems ignore"},
        NameCase{"bytes that are not UTF-8", "./data/a\xFF.txt", Verdict::Refused, "it holds bytes that are not UTF-8"},
        NameCase{"a dotless i", "./L\u0131ST.txt", Verdict::Refused,
            "it holds a letter that file systems fold to different letters"},
        // Characters the platform's file systems cannot hold in a name.
        NameCase{"a question mark", "./data/a?.txt", Verdict::Refused, kUnwritable},
        NameCase{"an asterisk", "a*.txt", Verdict::Refused, kUnwritable},
        NameCase{"a colon past a drive's place", "abc:d.txt", Verdict::Refused, kUnwritable},
        NameCase{"a quotation mark", "data/\"a\".txt", Verdict::Refused, kUnwritable},
        NameCase{"a bar", "a|b", Verdict::Refused, kUnwritable},
        NameCase{"a less than sign", "a<b", Verdict::Refused, kUnwritable},
        NameCase{"a greater than sign", "data>/b", Verdict::Refused, kUnwritable},
        NameCase{"a tab", "a\tb", Verdict::Refused, kUnwritable},
        NameCase{"a line feed in a folder", "data\n/b", Verdict::Refused, kUnwritable},
        NameCase{"the first control character", "a\x01", Verdict::Refused, kUnwritable},
        NameCase{"the last control character", "a\x1Fz", Verdict::Refused, kUnwritable},
        NameCase{"a delete character", "a\x7Fz", Verdict::Refused, kUnwritable},

        NameCase{"an old file's mark", "_notes.txt", Verdict::Refused, kReserved},
        NameCase{"a new file's mark below the top", "./pack/new_level.txt", Verdict::Refused, kReserved},
        NameCase{"a marked folder", "_old/two.txt", Verdict::Refused, kReserved},
        NameCase{"hidden at the top", ".settings", Verdict::Refused, kHidden},
        NameCase{"hidden below the top", "./data/.settings", Verdict::Refused, kHidden},
        NameCase{"a hidden folder", "data/.git/config", Verdict::Refused, kHidden}),
    [](const testing::TestParamInfo<NameCase>& info) { return TestSupport::CaseName(info.param.what); });

// The configuration's own names are the user's: a backslash separates and
// "./" parts go. "exe" names a program beside the updater, never a file of
// the updater's own; "version_check" names the list's file, never a program
// the run needs.
TEST(NameRuleTest, AConfigurationsNameIsTakenAsTheUserWroteItByTheWholeRule)
{
    const NameRule rule = Rule();
    using Use = NameRule::Use;
    EXPECT_EQ("lists/list.txt", rule.Check(".\\lists\\list.txt", os::NameSource::Local).path);
    EXPECT_EQ("game", rule.Check("./game", os::NameSource::Local, Use::Game).path);
    EXPECT_FALSE(rule.Check("..\\x", os::NameSource::Local));
    const std::pair<std::string, std::string> games[] = {{"local_list.txt", kRecord},
        {"LIST.txt", "it is the file the updater keeps the server's list in"},
        {"cache/download/x", NameRule::kInDownloadFolder}, {"bin/game", "it is not beside the updater"},
        {"_game", kReserved}, {".game", kHidden}};
    for (const auto& [name, reason] : games)
        EXPECT_EQ(reason, rule.Check(name, os::NameSource::Local, Use::Game).reason) << name;
    EXPECT_EQ("list.txt", rule.Check("./list.txt", os::NameSource::Local, Use::List).path);
    for (const std::string list : {"Patchwell", "GAME"})
        EXPECT_EQ("it names a program the updater runs with", rule.Check(list, os::NameSource::Local, Use::List).reason)
            << list;
    EXPECT_EQ("it is the updater's configuration", rule.Check("patchwell.ccfg", os::NameSource::Local, Use::List).reason);
    // "tempdir" passes the first part alone, characters included.
    EXPECT_EQ(kUnwritable, NameRule::CheckRelative("cache\\down*load", os::NameSource::Local).reason);
    EXPECT_EQ("cache/download", NameRule::CheckRelative("cache\\download", os::NameSource::Local).path);
}

}
