/*
 * Pins down NameRule's verdict on names that come from the list, the records, archives and the
 * configuration, for an updater whose own names are passed to its constructor. Each case says
 * whether Check takes the name and, if so, the cleaned path it returns; if not, it gives the exact
 * reason text. Check's result tests true when the name is taken and carries either a path or a
 * reason. Extra arguments give the name's source and its use, and the static CheckRelative checks
 * a name without the rule's own names. Because reasons are compared as whole strings, rewording
 * any reason in NameRule fails these tests.
 */
#include "Patchwell/NameRule.h"

#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Patchwell::NameRule;

// Only whether Check's result tests true becomes a Verdict, so a case can state the expected
// outcome beside its expected text.
enum class Verdict
{
    Taken,
    Refused,
};

// what labels the case in failure output and, through CaseName, in its generated test name. name
// is the raw input, bytes and all.
struct NameCase
{
    const char* what;
    std::string name;
    Verdict verdict;
    std::string pathOrReason; // the path when taken, else the reason
};

// gtest calls this to print a failing parameter. Printing only the description keeps names holding
// control bytes or non-UTF-8 bytes out of the report.
void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.what;
}

class NameRuleTest : public testing::TestWithParam<NameCase>
{};

// A single reason covers every name in the cases that is not a plain relative path: ".." anywhere,
// a leading "/", a drive such as "C:", a backslash, a "." part or an empty part, an empty name and
// a zero byte.
const std::string kOut = "it leads out of the installation";
// A file's part may hold 251 bytes and a folder's part 255. This fits the four-byte "new_" mark
// needing room: 251 + 4 = 255 fits, while 252 + 4 = 256 does not.
const std::string kLong = "a part of it is longer than a file name may be";
// The marks are checked at the start of each part, at any depth and in any case (as in
// "New_f1.txt"). "a_b/new.txt" is taken because neither of its parts starts with a mark.
const std::string kReserved = "the swap keeps names beginning with \"_\" or \"new_\" for its own";
// A leading dot on any part makes it hidden. A part made only of dots, such as "...", gets
// kDropsEnd instead.
const std::string kHidden = "it is hidden: the updater keeps hidden names for its own";
// The record is "local_" put before the list's whole path: "local_list.txt" here, and
// "local_sub/list.txt" for a list at "sub/list.txt". Capitals, both "st" ligatures and the long s
// all fold onto it.
const std::string kRecord = "it is the updater's record of installed files";
const std::string kList = "it is the file the updater keeps the server's list in";
// Raised for ? * " | < >, for control bytes from 0x01 through 0x1F (the first and last are
// checked) and for 0x7F. A colon counts here only past a drive's place: "C:/x" leads out instead,
// while "abc:d.txt" lands here.
const std::string kUnwritable = "it holds a character that file systems of the platform cannot hold in a name";
// The configuration is the updater's name followed by ".ccfg", which gives "Patchwell.ccfg" for
// the updater "Patchwell".
const std::string kConfiguration = "it is the updater's configuration";
// A name whose dropped end would make it an own file gets that file's reason instead:
// "Patchwell.ccfg." gets kConfiguration and "./cache." gets kWhereOwnFolder. Any other name gets
// this reason, including "game.", which is not taken as the game.
const std::string kDropsEnd = "a part of it ends in a dot or a blank, which the platform's file systems drop";
// The check looks at a part's text before its first dot, ignoring blanks before the dot, so "con
// .txt" and "nul.tar.gz" are devices while " con.txt" and "x.con" are not. COM and LPT take one
// digit from 0 to 9 or superscript one to three, so "com10" and lpt with superscript four are
// taken.
const std::string kDevice = "a part of it is a name the platform keeps for a device";
// A file may not take the name of a folder on the way to an own file. "cache" is refused for the
// download folder "cache/download", while "cache/" as a folder and "cache/x.txt" are taken.
const std::string kWhereOwnFolder = "it stands where a folder of the updater's own must be";
// Only a top-level part is compared with the programs. "game/x.txt" and "GAME/x.txt" are refused,
// while "data/game/x.txt", "gamex/x.txt" and "games/x" are taken.
const std::string kFolderAtProgram = "it needs a folder where a program the updater runs with is";
const std::string kFolderAtConfiguration = "it needs a folder where the updater's configuration is";
const std::string kFolderAtRecord = "it needs a folder where the updater's record of installed files is";

// The updater's own files in the cases below: the download folder
// "cache/download", the list "list.txt" with its record "local_list.txt",
// the updater "Patchwell" and the game "game".
NameRule Rule()
{
    // Neither the record "local_list.txt" nor the configuration "Patchwell.ccfg" is passed here,
    // yet the cases refuse both, so the rule works them out from these four names.
    return NameRule({"cache/download", "list.txt", "Patchwell", "game"});
}

// Every name the updater reads, as the list, its records and archives give it.
TEST_P(NameRuleTest, OneRuleForEveryName)
{
    const NameCase& c = GetParam();
    // These cases use the one-argument form. Configuration names go through the forms with a
    // source and a use in the tests below.
    const auto checked = Rule().Check(c.name);
    EXPECT_EQ(c.verdict, checked ? Verdict::Taken : Verdict::Refused) << checked.reason;
    // A taken case compares the cleaned path, with any leading "./" dropped. A refused case
    // compares the exact reason, which is also streamed above when the verdict is wrong.
    EXPECT_EQ(c.pathOrReason, c.verdict == Verdict::Taken ? checked.path : checked.reason);
}

// Each instance is named from its what through CaseName, so the report shows the description
// rather than the raw name. Near misses that must be taken sit beside the refusals they resemble.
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
        NameCase{"a hidden folder", "data/.git/config", Verdict::Refused, kHidden},

        // A folder on a name's way takes its place: never one of the
        // programs or of the updater's own files, at any depth.
        NameCase{"below the game", "./game/x.txt", Verdict::Refused, kFolderAtProgram},
        NameCase{"below the updater", "./Patchwell/x.txt", Verdict::Refused, kFolderAtProgram},
        NameCase{"below the game in capitals", "./GAME/x.txt", Verdict::Refused, kFolderAtProgram},
        NameCase{"deep below the updater in another case", "./patchWELL/a/b.txt", Verdict::Refused,
            kFolderAtProgram},
        NameCase{"below the configuration", "./Patchwell.ccfg/x.txt", Verdict::Refused, kFolderAtConfiguration},
        NameCase{"below the record", "./local_list.txt/x.txt", Verdict::Refused, kFolderAtRecord},
        NameCase{"below the list", "./list.txt/x", Verdict::Refused,
            "it needs a folder where the file the updater keeps the server's list in is"},
        NameCase{"an archive's folder named like the game", "game/", Verdict::Refused, kFolderAtProgram},
        NameCase{"an archive's folder named like the updater", "PATCHWELL/", Verdict::Refused, kFolderAtProgram},
        NameCase{"an archive's folder named like the configuration", "Patchwell.ccfg/", Verdict::Refused,
            kFolderAtConfiguration},
        NameCase{"a file where the download folder's folder must be", "./cache", Verdict::Refused, kWhereOwnFolder},
        NameCase{"that file in another case", "./CACHE", Verdict::Refused, kWhereOwnFolder},
        NameCase{"a folder beginning like the game", "./gamex/x.txt", Verdict::Taken, "gamex/x.txt"},
        NameCase{"a folder ending like the game", "./games/x", Verdict::Taken, "games/x"},
        NameCase{"a folder named like the game below the top", "./data/game/x.txt", Verdict::Taken, "data/game/x.txt"},
        NameCase{"a folder named like the configuration below the top", "./data/Patchwell.ccfg/x", Verdict::Taken,
            "data/Patchwell.ccfg/x"},
        NameCase{"the download folder's folder as a folder", "cache/", Verdict::Taken, "cache/"},
        NameCase{"a file in the download folder's folder", "./cache/x.txt", Verdict::Taken, "cache/x.txt"},

        // A dot or a blank at the end of a part is dropped by the platform's
        // file systems: told as the own file it would be there, or refused.
        NameCase{"the configuration with a dot", "./Patchwell.ccfg.", Verdict::Refused, kConfiguration},
        NameCase{"the record with dots and blanks", "./local_list.txt. .", Verdict::Refused, kRecord},
        NameCase{"the list with a blank", "./list.txt ", Verdict::Refused, kList},
        NameCase{"the download folder's with a dot", "./cache/download./x", Verdict::Refused,
            NameRule::kInDownloadFolder},
        NameCase{"below the game with a dot", "./game./x.txt", Verdict::Refused, kFolderAtProgram},
        NameCase{"the download folder's folder with a dot", "./cache.", Verdict::Refused, kWhereOwnFolder},
        NameCase{"the game with a dot", "./game.", Verdict::Refused, kDropsEnd},
        NameCase{"a file with a dot", "./data/a.txt.", Verdict::Refused, kDropsEnd},
        NameCase{"an archive's entry with a blank", "pack/a.txt ", Verdict::Refused, kDropsEnd},
        NameCase{"a folder with a blank", "pack /a.txt", Verdict::Refused, kDropsEnd},
        NameCase{"a folder with a dot", "data./a.txt", Verdict::Refused, kDropsEnd},
        // A part of dots alone, or dots and blanks, is no name the file
        // systems keep at all.
        NameCase{"a first part of three dots", "./.../x", Verdict::Refused, kDropsEnd},
        NameCase{"a folder of four dots", "..../r", Verdict::Refused, kDropsEnd},
        NameCase{"a blank and a dot before the list's mark", " ./a", Verdict::Refused, kDropsEnd},
        NameCase{"a file of dots and blanks", "a/. .", Verdict::Refused, kDropsEnd},
        NameCase{"an inner dot and blank", "./my. dir/a .b.txt", Verdict::Taken, "my. dir/a .b.txt"},
        NameCase{"a dot inside", "a.b", Verdict::Taken, "a.b"},

        // The platform opens a device for these names, in any folder.
        NameCase{"con", "CON", Verdict::Refused, kDevice},
        NameCase{"nul", "./nul", Verdict::Refused, kDevice},
        NameCase{"prn", "Prn", Verdict::Refused, kDevice},
        NameCase{"aux with an extension", "aux.txt", Verdict::Refused, kDevice},
        NameCase{"nul with two extensions", "./nul.tar.gz", Verdict::Refused, kDevice},
        NameCase{"con with blanks before its extension", "con  .txt", Verdict::Refused, kDevice},
        NameCase{"com1", "COM1", Verdict::Refused, kDevice},
        NameCase{"com0", "com0.log", Verdict::Refused, kDevice},
        NameCase{"lpt1", "LPT1", Verdict::Refused, kDevice},
        NameCase{"lpt9", "Lpt9", Verdict::Refused, kDevice},
        NameCase{"com superscript one", "COM\u00B9", Verdict::Refused, kDevice},
        NameCase{"com superscript two", "com\u00B2.txt", Verdict::Refused, kDevice},
        NameCase{"lpt superscript three", "lpt\u00B3", Verdict::Refused, kDevice},
        NameCase{"a device as a folder", "./data/con/x.txt", Verdict::Refused, kDevice},
        NameCase{"a device below the top", "./data/AUX", Verdict::Refused, kDevice},
        NameCase{"con with a digit", "con2.txt", Verdict::Taken, "con2.txt"},
        NameCase{"nul after a letter", "xnul", Verdict::Taken, "xnul"},
        NameCase{"con with more letters", "console.txt", Verdict::Taken, "console.txt"},
        NameCase{"com with two digits", "com10", Verdict::Taken, "com10"},
        NameCase{"com with a letter", "comx.txt", Verdict::Taken, "comx.txt"},
        NameCase{"lpt with superscript four", "lpt\u2074", Verdict::Taken, "lpt\u2074"},
        NameCase{"a blank before a device's name", " con.txt", Verdict::Taken, " con.txt"},
        NameCase{"a device's name after a dot", "x.con", Verdict::Taken, "x.con"}),
    [](const testing::TestParamInfo<NameCase>& info) { return TestSupport::CaseName(info.param.what); });

// The configuration's own names are the user's: a backslash separates and
// "./" parts go. "exe" names a program beside the updater, never a file of
// the updater's own; "version_check" names the list's file, never a program
// the run needs.
TEST(NameRuleTest, AConfigurationsNameIsTakenAsTheUserWroteItByTheWholeRule)
{
    const NameRule rule = Rule();
    using Use = NameRule::Use;
    // The backslashes become slashes and the leading "." part goes, so ".\lists\list.txt" becomes
    // "lists/list.txt".
    EXPECT_EQ("lists/list.txt", rule.Check(".\\lists\\list.txt", os::NameSource::Local).path);
    EXPECT_EQ("game", rule.Check("./game", os::NameSource::Local, Use::Game).path);
    // Turning backslashes into slashes does not let ".." through: the name still leads out and is
    // refused.
    EXPECT_FALSE(rule.Check("..\\x", os::NameSource::Local));
    // As the game, a name must sit at the top ("bin/game" is refused as not beside the updater),
    // and it still may not be an own file or a marked or hidden name.
    const std::pair<std::string, std::string> games[] = {{"local_list.txt", kRecord},
        {"LIST.txt", "it is the file the updater keeps the server's list in"},
        {"cache/download/x", NameRule::kInDownloadFolder}, {"bin/game", "it is not beside the updater"},
        {"_game", kReserved}, {".game", kHidden}};
    for (const auto& [name, reason] : games)
        EXPECT_EQ(reason, rule.Check(name, os::NameSource::Local, Use::Game).reason) << name;
    // Under Use::List the list's own name is taken, although the default use refuses it with
    // kList.
    EXPECT_EQ("list.txt", rule.Check("./list.txt", os::NameSource::Local, Use::List).path);
    // Under Use::List the programs are refused in any case. "Patchwell." is refused too, since
    // with its dot dropped it would be the updater.
    for (const std::string list : {"Patchwell", "GAME", "Patchwell."})
        EXPECT_EQ("it is a program the updater runs with", rule.Check(list, os::NameSource::Local, Use::List).reason)
            << list;
    EXPECT_EQ(kConfiguration, rule.Check("patchwell.ccfg", os::NameSource::Local, Use::List).reason);
    EXPECT_EQ(kFolderAtProgram, rule.Check("game/list.txt", os::NameSource::Local, Use::List).reason);
    // Even though "list.txt" is taken under this use, "list.txt." is refused with kDropsEnd.
    EXPECT_EQ(kDropsEnd, rule.Check("list.txt.", os::NameSource::Local, Use::List).reason);
    // For the game, a dot or blank on the game's own name refuses it with kDropsEnd. A dotted name
    // that drops to the configuration is still reported as the configuration, and "cache" as the
    // download folder's folder.
    const std::pair<std::string, std::string> droppedGames[] = {{"game.", kDropsEnd}, {"game ", kDropsEnd},
        {"con", kDevice}, {"Patchwell.ccfg.", kConfiguration}, {"cache", kWhereOwnFolder}};
    for (const auto& [name, reason] : droppedGames)
        EXPECT_EQ(reason, rule.Check(name, os::NameSource::Local, Use::Game).reason) << name;
    // "tempdir" passes the first part alone, characters included.
    EXPECT_EQ(kUnwritable, NameRule::CheckRelative("cache\\down*load", os::NameSource::Local).reason);
    // CheckRelative knows no own names, yet it still refuses a dotted end and, on the next line, a
    // device in the first part.
    EXPECT_EQ(kDropsEnd, NameRule::CheckRelative("cache\\download.", os::NameSource::Local).reason);
    EXPECT_EQ(kDevice, NameRule::CheckRelative("nul\\download", os::NameSource::Local).reason);
    // The accepted name comes back with slashes, in the same form Check returns paths.
    EXPECT_EQ("cache/download", NameRule::CheckRelative("cache\\download", os::NameSource::Local).path);
}

// The list and its record below a folder make that folder the updater's: a
// file at its name is refused, a file below it is not.
TEST(NameRuleTest, AFolderOnTheWayToTheListIsTheUpdatersOwn)
{
    // Here the list is "sub/list.txt", so the record is "local_sub/list.txt", and both "sub" and
    // "local_sub" are the updater's own folders.
    const NameRule rule({"download", "sub/list.txt", "Patchwell", "game"});
    // "./sub." is refused like "./sub" because its dot is dropped, and "./SUB" is refused by
    // folded case.
    for (const std::string name : {"./sub", "./SUB", "./sub.", "./local_sub"})
        EXPECT_EQ(kWhereOwnFolder, rule.Check(name).reason) << name;
    // Each taken path is the name without a leading "./": substr(2) turns "./subs" into "subs",
    // and "sub/" passes whole as a folder.
    for (const std::string name : {"./sub/x.txt", "sub/", "./local_sub/x", "./subs"})
        EXPECT_EQ(name.substr(name.starts_with("./") ? 2 : 0), rule.Check(name).path) << name;
    // A folder at the record's full name "local_sub/list.txt" is refused, so the record's whole
    // path counts, not only its folder.
    EXPECT_EQ(kFolderAtRecord, rule.Check("./local_sub/list.txt/x").reason);
    // Use::Game gives the same reason for "sub", so the updater's own folders hold for
    // configuration names too.
    EXPECT_EQ(kWhereOwnFolder, rule.Check("sub", os::NameSource::Local, NameRule::Use::Game).reason);
}

}
