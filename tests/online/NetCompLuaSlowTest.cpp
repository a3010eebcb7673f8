#include "OnlineClientFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// What the login component's Lua getters answer before any login and in a
// session, and how the theme list reaches the scripts.
namespace
{
using namespace OnlineTests;

// A base server with three themes: no custom status, a status too short to
// hold its length, and the status "abcde".
TestSupport::BaseRole ThemesRole()
{
    TestSupport::BaseRole base;
    base.games.themes = {
        {.themeName = "Alpha", .themeTitle = u"Alpha table", .themeId = 10},
        {.themeName = "Beta", .themeTitle = u"Beta table", .themeId = 20, .customStatus = {5}},
        {.themeName = "Gamma",
            .themeTitle = u"\u9EBB\u5C07",
            .themeId = 30,
            .customStatus = {5, 0, 'a', 'b', 'c', 'd', 'e'}},
    };
    return base;
}

class NetCompLuaSlowTest : public OnlineClientTest
{
protected:
    NetCompLuaSlowTest() : OnlineClientTest(ThemesRole()) {}

    void StartThemesClient()
    {
        StartClient();
        // The error sink's reports reach the script.
        ASSERT_EQ("", RunLua("reports = {} Selvane.GetDebugComp():SetExceptionRcvFunc(function(text)\n"
                             "  reports[#reports + 1] = text end)"));
    }

    // Whether the base server received that many theme-list requests by the
    // time, and no more.
    bool ThemeRequests(std::size_t count)
    {
        auto& base = platform.Session().Base();
        return base.WaitForFrameCount(17, count, std::chrono::seconds(5)) &&
               !base.WaitForFrameCount(17, count + 1, std::chrono::milliseconds(200));
    }

    // Frames for a while, so that answers on their way arrive.
    void Settle()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        RunFrames([&] { return std::chrono::steady_clock::now() > until; });
    }

    bool LogInWithThemes()
    {
        return LogIn() && RunFrames([&] { return EvalLua("#net:GetAllThemeInfo()") == "3"; });
    }
};

// Every getter has its default before a login creates the session, and the
// session's value afterwards.
TEST_F(NetCompLuaSlowTest, GettersAnswerTheirDefaultsBeforeALoginAndTheSessionsValuesAfter)
{
    struct Case
    {
        const char* expression;
        const char* before;
        // Not compared when empty: the value depends on the connection.
        const char* after;
    };
    const Case cases[] = {
        {"net:GetNickname()", "", "Nick"},
        {"net:GetAccountId()", "0", "1001"},
        {"net:GetMoney()", "0", "500"},
        {"net:GetMoney(nil)", "0", "500"},
        {"net:GetMoney(1)", "0", "500"},
        {"net:GetMoney(9)", "0", "0"},
        {"net:GetMoney('no number')", "0", nullptr},
        {"net:GetNetworkQuality()", "2", nullptr},
        {"net:GetDisconnectReason()", "-1", nullptr},
        {"net:GetCheckKey()", "0", "4660"},
        {"net:GetVIP()", "0", "3"},
        {"net:IsAlias()", "false", "false"},
        {"net:GetAccount()", "", "tester"},
        {"net:GetLoginType()", "0", "0"},
        {"net:IsNetworkConnected()", "true", "true"},
        {"type(net:GetAllThemeInfo())", "table", "table"},
        {"#net:GetAllThemeInfo()", "0", "3"},
        {"type(net:GetUserStatus())", "table", "table"},
        {"next(net:GetUserStatus()) == nil", "true", "false"},
        {"net:GetUserStatus().verified", "nil", "true"},
        {"net:GetUserStatus().bonusPoints", "nil", "11"},
        {"net:GetUserStatus().depositTimes", "nil", "12"},
        {"net:GetUserStatus().depositRepayPoints", "nil", "13"},
        {"net:GetUserStatus().monthlyFeed", "nil", "false"},
        {"net:GetUserStatus().monthlyFeedExpires", "nil", "2024-05-06 00:00:00"},
        {"net:GetUserStatus().vipLevel", "nil", "9"},
        {"net:GetUserStatus().isMute", "nil", "true"},
        {"net:GetUserStatus().muteDeadline", "nil", "2025-01-02 00:00:00"},
    };
    StartThemesClient();
    for (const Case& c : cases)
        EXPECT_EQ(c.before, EvalLua(c.expression)) << c.expression;
    ASSERT_TRUE(LogInWithThemes());
    for (const Case& c : cases)
    {
        if (c.after)
        {
            EXPECT_EQ(c.after, EvalLua(c.expression)) << c.expression;
        }
    }
    // In a session a currency that is no number is the script's error.
    EXPECT_EQ(0u, EvalLua("net:GetMoney('no number')").rfind("error:", 0));
}

// The theme tables: every field of each theme, the custom status as its text,
// "{}" when there is none, and "{}" with one report when it cannot be read.
TEST_F(NetCompLuaSlowTest, TheThemeTablesCarryEachThemeAndItsReadableCustomStatus)
{
    StartThemesClient();
    ASSERT_TRUE(LogInWithThemes());
    ASSERT_EQ("", RunLua("reports = {} themes = net:GetAllThemeInfo()\n"
                         "function describe(t)\n"
                         "  return table.concat({t.themeName, t.themeTitle, t.themeDesc, t.maxPlayers, t.numPlayers,\n"
                         "    t.maxRooms, t.numPlayingRooms, t.gameServerType, t.customStatus}, ',')\n"
                         "end"));
    EXPECT_EQ("Alpha,Alpha table,,4,1,2,0,1,{}", EvalLua("describe(themes[1])"));
    EXPECT_EQ("Beta,Beta table,,4,1,2,0,1,{}", EvalLua("describe(themes[2])"));
    EXPECT_EQ("Gamma,\u9EBB\u5C07,,4,1,2,0,1,abcde", EvalLua("describe(themes[3])"));
    ASSERT_EQ("1", EvalLua("#reports"));
    const std::string report = EvalLua("reports[1]");
    EXPECT_NE(std::string::npos, report.find("Selvane::NetComp::GetAllThemeInfoForLua")) << report;
    EXPECT_NE(std::string::npos, report.find("2930")) << report;
}

// Theme receivers: those waiting share one request and are each called once
// with the list, a receiver that raises is reported and keeps no other from
// its call, and later requests are sent and answered with lists of their own.
TEST_F(NetCompLuaSlowTest, ThemeReceiversAreEachCalledOncePerListAndARaisingOneBlocksNothing)
{
    StartThemesClient();
    // Without a session a receiver is let go uncalled.
    ASSERT_EQ("", RunLua("heard = {} net:FindThemes(function() heard[#heard + 1] = 'early' end)"));
    ASSERT_TRUE(LogInWithThemes());
    // The connection asked for the list once.
    EXPECT_TRUE(ThemeRequests(1));

    ASSERT_EQ("", RunLua("reports = {}\n"
                         "local function hear(name) return function(list)\n"
                         "  heard[#heard + 1] = name .. ':' .. #list .. ':' .. list[3].customStatus end end\n"
                         "net:FindThemes(hear('a'))\n"
                         "net:FindThemes(5)\n"
                         "net:FindThemes(function() heard[#heard + 1] = 'raised' error('script fault') end)\n"
                         "net:FindThemes(hear('b'))"));
    ASSERT_TRUE(RunFrames([&] { return EvalLua("#heard") == "3"; }));
    EXPECT_TRUE(ThemeRequests(2));
    Settle();
    EXPECT_EQ("a:3:abcde|raised|b:3:abcde", EvalLua("table.concat(heard, '|')"));
    // The fault is reported; so is the status that cannot be read, once a table.
    EXPECT_NE(std::string::npos, EvalLua("table.concat(reports, '|')").find("script fault"));

    // Later requests are sent; a receiver that asks again from its call waits
    // for the next list.
    ASSERT_EQ("", RunLua("heard = {}\n"
                         "net:FindThemes(function(list)\n"
                         "  heard[#heard + 1] = 'first:' .. #list\n"
                         "  net:FindThemes(function(next) heard[#heard + 1] = 'again:' .. #next end)\n"
                         "end)"));
    ASSERT_TRUE(RunFrames([&] { return EvalLua("#heard") == "2"; }));
    EXPECT_TRUE(ThemeRequests(4));
    Settle();
    EXPECT_EQ("first:3|again:3", EvalLua("table.concat(heard, '|')"));
}
}
