#include "Selvane/LocaleMgr.h"

#include "LocalServicesFixture.h"

#include "Selvane/DebugComp.h"

#include "Orrin/TickCount.h"

#include "TestSupport/LuaChunks.h"
#include "TestSupport/TraceCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using Selvane::LocaleMgr;

// A property list of texts.
std::string Plist(const std::map<std::string, std::string>& texts)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n";
    for (const auto& [key, text] : texts)
        xml += "<key>" + key + "</key><string>" + text + "</string>\n";
    return xml + "</dict></plist>\n";
}

std::string ShippedStrings(const std::string& locale)
{
    return "search/SelvaneResource/assets/" + locale + "/strings.xml";
}

// The client's own texts: every language has "greeting"; only "tw" has "only_tw".
class LocaleMgrTest : public LocalServicesTest
{
protected:
    LocaleMgrTest()
    {
        Write(ShippedStrings("tw"), Plist({{"greeting", "tw hello"}, {"only_tw", "tw only"}}));
        Write(ShippedStrings("en"), Plist({{"greeting", "en hello"}}));
        Write(ShippedStrings("cn"), Plist({{"greeting", "cn hello"}}));
    }

    bool Start()
    {
        bool ready = StartFramework(
            {{Selvane::COMP_LOCALE_MGR, [] { return std::make_shared<LocaleMgr>(); }}}, Selvane::COMP_LOCALE_MGR);
        locale = Selvane::FindComp<LocaleMgr>(Selvane::COMP_LOCALE_MGR);
        return ready && locale && Run("lm = Selvane.GetLocaleMgr()").empty();
    }

    std::string Stored() { return cocos2d::UserDefault::getInstance()->getStringForKey(LocaleMgr::SettingKey); }

    std::shared_ptr<LocaleMgr> locale;
};

struct FirstStartCase
{
    const char* name;
    int language;
    const char* locale;
    int localeId;
    const char* greeting;
};

void PrintTo(const FirstStartCase& c, std::ostream* os)
{
    *os << c.name;
}

class LocaleFirstStartTest : public LocaleMgrTest, public ::testing::WithParamInterface<FirstStartCase>
{};

TEST_P(LocaleFirstStartTest, TheApplicationLanguageChoosesAndIsStored)
{
    const FirstStartCase& c = GetParam();
    LanguageApplication application(c.language);
    ASSERT_TRUE(Start());
    EXPECT_EQ(c.locale, locale->GetLocale());
    EXPECT_EQ(c.locale, Stored());
    EXPECT_EQ(std::to_string(c.localeId), Eval("lm:GetLocaleID()"));
    EXPECT_EQ(c.greeting, Eval("lm:GetLocaleString('greeting')"));
    EXPECT_EQ("tw only", Eval("lm:GetLocaleString('only_tw')")) << "missing keys come from the tw texts";
    // Kept on disk: a new session of the user defaults reads it back.
    cocos2d::UserDefault::destroyInstance();
    EXPECT_EQ(c.locale, Stored());
}

INSTANTIATE_TEST_SUITE_P(Languages, LocaleFirstStartTest,
    ::testing::Values(FirstStartCase{"English", 0, "en", 0, "en hello"},
        FirstStartCase{"Chinese", 1, "cn", 2, "cn hello"},
        FirstStartCase{"ChineseOnATaiwaneseLocale", 2, "tw", 1, "tw hello"},
        FirstStartCase{"JapaneseTakesTheDefault", 9, "tw", 1, "tw hello"}),
    [](const testing::TestParamInfo<FirstStartCase>& info) { return std::string(info.param.name); });

TEST_F(LocaleMgrTest, AStoredChoiceWinsOverTheSystemLanguageAndIsUsedAsItStands)
{
    struct Case
    {
        const char* stored;
        int localeId;
        const char* greeting;
    };
    // No "fr" texts are shipped: every key comes from the "tw" file.
    const Case cases[] = {{"cn", 2, "cn hello"}, {"fr", 1, "tw hello"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        LanguageApplication application(0);
        cocos2d::UserDefault::getInstance()->setStringForKey(LocaleMgr::SettingKey, c.stored);
        ASSERT_TRUE(Start());
        EXPECT_EQ(c.stored, locale->GetLocale());
        EXPECT_EQ(c.stored, Stored()) << "not overwritten";
        EXPECT_EQ(std::to_string(c.localeId), Eval("lm:GetLocaleID()"));
        EXPECT_EQ(c.greeting, Eval("lm:GetLocaleString('greeting')"));
        EXPECT_EQ("tw only", Eval("lm:GetLocaleString('only_tw')"));
        Selvane::Baal::GetInstance()->Shutdown();
    }
}

TEST_F(LocaleMgrTest, PlaceholdersAreFilledInTurnAndBackslashesBreakLines)
{
    LanguageApplication application(2);
    Write("writable/texts.xml",
        Plist({{"two", "from %s to %s"}, {"none", "plain"}, {"empty", ""}, {"newline", R"(one\ntwo)"},
            {"tab", R"(one\ttwo)"}, {"pair", R"(a\\b)"}, {"last", R"(end\)"}, {"slash_value", "path %s!"}}));
    ASSERT_TRUE(Start());
    ASSERT_EQ("", Run("lm:RegisterLocalizationFiles('texts.xml', 'T')"));
    struct Case
    {
        const char* key;
        const char* values;
        const char* text;
    };
    const Case cases[] = {
        {"two", "{2, 'A', 'B'}", "from A to B"}, {"two", "{1, 'A'}", "from A to %s"},
        {"two", "{3, 'A', 'B', 'C'}", "from A to B"},
        {"two", "{2, 'x%s', 'y'}", "from xy to %s"}, // a value's own "%s" takes the next value
        {"two", "{2, 7, 1.5}", "from 7 to 1.5"},     // numbers as their decimal text
        {"two", "{0, 'A', 'B'}", "from %s to %s"},   // a count below 1: no values
        {"two", "nil", "from %s to %s"}, {"none", "{1, 'A'}", "plain"}, {"empty", "{1, 'A'}", ""},
        {"newline", "nil", "one\ntwo"}, {"tab", "nil", "one\ntwo"}, // any character after a backslash goes
        {"pair", "nil", "a\nb"},                                    // the first backslash takes the second
        {"last", "nil", "end\n"}, {"slash_value", R"({1, 'c:\\x'})", "path c:\n!"}, // values' backslashes as well
        {"missing %s\\n", "{1, 'A'}", "missing %s\\n"}, // an unknown key comes back unchanged
    };
    for (const Case& c : cases)
    {
        std::string call = std::string("lm:GetLocaleStringFromLuaByKey([[") + c.key + "]], 'T', " + c.values + ")";
        EXPECT_EQ(c.text, Eval(call)) << call;
    }
    // The default group's lookups follow the same rules.
    EXPECT_EQ("tw hello", Eval("lm:GetLocaleStringFromLua('greeting', {1, 'unused'})"));
    EXPECT_EQ("tw hello", Eval("lm:GetLocaleString('greeting', nil)"));
}

TEST_F(LocaleMgrTest, MalformedArgumentsRaiseLuaErrors)
{
    LanguageApplication application(2);
    ASSERT_TRUE(Start());
    const char* calls[] = {
        "lm:GetLocaleString('greeting', {1, 'A'})",
        "lm:GetLocaleString({})",
        "lm:GetLocaleStringFromLua('greeting', {'A'})",
        "lm:GetLocaleStringFromLua('greeting', {2, 'A'})",
        "lm:GetLocaleStringFromLua('greeting', {1, {}})",
        "lm:GetLocaleStringFromLua('greeting', 'A')",
        "lm:GetLocaleStringFromLuaByKey('greeting', nil, nil)",
        "lm:RegisterLocalizationFiles({}, 'T')",
    };
    for (const char* call : calls)
        EXPECT_NE("", Run(std::string("x = ") + call)) << call;
    EXPECT_EQ("tw hello", Eval("lm:GetLocaleString('greeting')")) << "the component goes on";
}

TEST_F(LocaleMgrTest, RegisteredFilesAddOnlyNewKeysToTheirGroup)
{
    LanguageApplication application(0);
    Write("search/extra/en/strings.xml", Plist({{"a", "shipped a"}, {"b", "shipped b"}}));
    Write("writable/extra/en/strings.xml", Plist({{"a", "downloaded a"}}));
    Write("search/more.xml", Plist({{"a", "more a"}, {"c", "more c"}}));
    Write("search/broken.xml", "<plist><dict><key>a</key>");
    ASSERT_TRUE(Start());

    // A folder names the current language's file in it; the writable copy wins.
    EXPECT_EQ("", Run("lm:RegisterLocalizationFiles('extra', 'G')"));
    EXPECT_EQ("downloaded a", Eval("lm:GetLocaleStringFromLuaByKey('a', 'G', nil)"));
    EXPECT_EQ("b", Eval("lm:GetLocaleStringFromLuaByKey('b', 'G', nil)"));
    // The first file registered for a key keeps it.
    EXPECT_EQ("", Run("lm:RegisterLocalizationFiles('more.xml', 'G')"));
    EXPECT_EQ("downloaded a", Eval("lm:GetLocaleStringFromLuaByKey('a', 'G', nil)"));
    EXPECT_EQ("more c", Eval("lm:GetLocaleStringFromLuaByKey('c', 'G', nil)"));
    // Dropping the group lets a new registration replace it.
    EXPECT_EQ("", Run("lm:UnregisterLocalizationFiles('G'); lm:UnregisterLocalizationFiles('never')"));
    EXPECT_FALSE(locale->HasGroup("G"));
    EXPECT_EQ("", Run("lm:RegisterLocalizationFiles('more.xml', 'G')"));
    EXPECT_EQ("more a", Eval("lm:GetLocaleStringFromLuaByKey('a', 'G', nil)"));
    // A trailing "/" is not doubled.
    EXPECT_EQ("", Run("lm:RegisterLocalizationFiles('extra/', 'H')"));
    EXPECT_EQ("downloaded a", Eval("lm:GetLocaleStringFromLuaByKey('a', 'H', nil)"));

    // Missing and unreadable files give empty groups; lookups give the key.
    EXPECT_EQ("", Run("lm:RegisterLocalizationFiles('nowhere.xml', 'M')"));
    EXPECT_EQ("", Run("lm:RegisterLocalizationFiles('broken.xml', 'B')"));
    EXPECT_TRUE(locale->HasGroup("M"));
    EXPECT_TRUE(locale->HasGroup("B"));
    EXPECT_EQ("a", Eval("lm:GetLocaleStringFromLuaByKey('a', 'B', nil)"));
    // Asking a group that was never registered makes it, empty.
    EXPECT_FALSE(locale->HasGroup("Never"));
    EXPECT_EQ("a", Eval("lm:GetLocaleStringFromLuaByKey('a', 'Never', {1, 'x'})"));
    EXPECT_TRUE(locale->HasGroup("Never"));
}

// A script that registers, frame after frame, a file that is no property
// list hears nothing of it, and the trace tells of it once an interval with
// the other refusals, its name whole and every byte that would steer a
// terminal escaped; the next line after a quiet interval counts the repeats.
TEST_F(LocaleMgrTest, AFileThatIsNoPropertyListIsToldOnceAnIntervalWithItsNameEscaped)
{
    LanguageApplication application(0);
    const std::string name = std::string("bro\x1B]0;owned\x07\x1B[2J") + "ken.xml";
    Write("search/" + name, "<plist><dict><key>a</key>");
    ASSERT_TRUE(Start());
    ASSERT_TRUE(FramesUntilReady(Selvane::COMP_DEBUG));

    TestSupport::TraceCapture trace;
    constexpr int Calls = 300;
    for (int i = 0; i < Calls; ++i)
    {
        ASSERT_EQ("", Run("lm:RegisterLocalizationFiles(" + TestSupport::LuaLiteral(name) + ", 'B')"));
        Frames(1);
    }
    Orrin::TickCountManager::Instance().Advance(Selvane::DebugComp::RepeatIntervalMs);
    ASSERT_EQ("", Run("lm:RegisterLocalizationFiles(" + TestSupport::LuaLiteral(name) + ", 'B')"));

    const std::string start = "WARNING: cocos2d::FileUtils::getValueMapFromFile - "
                              "\"bro\\x1B]0;owned\\x07\\x1B[2Jken.xml\" is not a property list: ";
    std::vector<std::string> lines;
    std::uint64_t repeats = 0;
    for (const auto& line : trace.Texts())
    {
        EXPECT_TRUE(line.starts_with(start)) << line;
        EXPECT_EQ(std::string::npos, line.find('\x1B')) << line;
        if (const auto at = line.find("\n  ("); at != std::string::npos)
            repeats += std::stoull(line.substr(at + 4));
        lines.push_back(line);
    }
    // However long the frames took, an interval passed between the last two.
    EXPECT_GE(lines.size(), 2u);
    EXPECT_EQ(static_cast<std::uint64_t>(Calls + 1), lines.size() + repeats) << trace.All();
    EXPECT_EQ("a", Eval("lm:GetLocaleStringFromLuaByKey('a', 'B', nil)"));
}

TEST_F(LocaleMgrTest, SetLocaleChangesTheIdOnlyUntilTheTextsAreReset)
{
    LanguageApplication application(2);
    ASSERT_TRUE(Start());
    EXPECT_EQ("", Run("lm:SetLocale('en')"));
    EXPECT_EQ("0", Eval("lm:GetLocaleID()"));
    EXPECT_EQ("tw hello", Eval("lm:GetLocaleString('greeting')"));
    EXPECT_EQ("tw", Stored()) << "nothing is stored";
    EXPECT_EQ("", Run("lm:ResetSettingStrings()"));
    EXPECT_EQ("en hello", Eval("lm:GetLocaleString('greeting')"));
    EXPECT_EQ("tw only", Eval("lm:GetLocaleString('only_tw')"));
    // A folder registration follows the new id.
    Write("search/extra/en/strings.xml", Plist({{"a", "english a"}}));
    EXPECT_EQ("", Run("lm:RegisterLocalizationFiles('extra', 'G')"));
    EXPECT_EQ("english a", Eval("lm:GetLocaleStringFromLuaByKey('a', 'G', nil)"));
}

TEST_F(LocaleMgrTest, AScriptMadeObjectIsSeparateFromTheComponent)
{
    LanguageApplication application(0);
    ASSERT_TRUE(Start());
    EXPECT_EQ("", Run("own = Selvane.LocaleMgr()"));
    EXPECT_EQ("greeting", Eval("own:GetLocaleString('greeting')"));
    EXPECT_EQ("1", Eval("own:GetLocaleID()")) << "an empty id counts as tw";
    EXPECT_EQ("", Run("own:SetLocale('cn')"));
    EXPECT_EQ("0", Eval("lm:GetLocaleID()"));
    EXPECT_EQ("en hello", Eval("lm:GetLocaleString('greeting')"));
}
}
