#include "Patchwell/NameRule.h"

#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Patchwell::NameRule;
using Verdict = NameRule::Verdict;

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

// Every name the updater reads, as the list, its records and archives give it,
// against a download folder "cache/download" and the record "local_list.txt".
TEST_P(NameRuleTest, OneRuleForEveryName)
{
    const NameCase& c = GetParam();
    const NameRule rule("cache/download", "local_list.txt");
    const auto checked = rule.Check(c.name);
    EXPECT_EQ(c.verdict, checked.verdict) << checked.reason;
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
        NameCase{"the record", "./local_list.txt", Verdict::Refused, "it is the updater's record of installed files"},
        NameCase{"an old file's mark", "_notes.txt", Verdict::Refused, kReserved},
        NameCase{"a new file's mark below the top", "./pack/new_level.txt", Verdict::Refused, kReserved},
        NameCase{"a marked folder", "_old/two.txt", Verdict::Refused, kReserved},
        NameCase{"hidden at the top", ".settings", Verdict::Hidden, kHidden},
        NameCase{"hidden below the top", "./data/.settings", Verdict::Hidden, kHidden},
        NameCase{"a hidden folder", "data/.git/config", Verdict::Hidden, kHidden}),
    [](const testing::TestParamInfo<NameCase>& info) { return TestSupport::CaseName(info.param.what); });

// The configuration's own names are the user's: a backslash separates and
// "./" parts go.
TEST(NameRuleTest, AConfigurationsNameIsTakenAsTheUserWroteIt)
{
    const NameRule rule("download", "local_list.txt");
    EXPECT_EQ("lists/list.txt", rule.Check(".\\lists\\list.txt", os::NameSource::Local).path);
    EXPECT_EQ("game", rule.Check("./game", os::NameSource::Local).path);
    EXPECT_FALSE(rule.Check("..\\x", os::NameSource::Local));
}
}
