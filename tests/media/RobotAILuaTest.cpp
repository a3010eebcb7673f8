/*
 * Drives RobotAI through its Lua binding on a bare Lua state that has no framework. The fixture
 * registers the class, loads Lua helpers, and publishes a fresh robot with a counting random
 * source as the global ai. Each test runs Lua text through Run or Eval and compares the returned
 * text, or a Snapshot of the robot's state. Refused wraps calls that must fail and checks that
 * neither the robot nor the script's table t changed, which shows that validation happens before
 * any write. HandList and ListOf build Lua list literals from hand notation or from entry counts.
 */
#include "HandNotation.h"
#include "RobotLua.h"

#include <Drovik/RobotAI.h>

#include <luabridge/LuaRef.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Drovik;
using Drovik::Test::Hand;
using Drovik::Test::LuaList;
using Drovik::Test::Snapshot;
using testing::HasSubstr;

namespace
{
// Builds a Lua list literal from a hand in the test's notation, with an optional drawn tile.
std::string HandList(const char* hand, const char* drawn = "")
{
    return LuaList(Hand(hand, drawn));
}

// A Lua list of the given entries followed by n entries of 255.
std::string ListOf(const std::string& entries, std::size_t empty)
{
    // The opening brace of the generated list becomes the separator after entries, so both parts
    // sit in one table: ListOf("'1'", 12) is a 13-entry list whose first entry is a string.
    return "{" + entries + LuaList(empty, 255).replace(0, 1, ",");
}

// Helpers the scripts below use: dump() gives a table's keys and values in key order,
// list() a list's entries, the step builders the records the scripts pass.
const char* const kPrelude = R"(
function dump(v)
  if type(v) ~= 'table' then return tostring(v) end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
  local parts = {}
  for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. '=' .. dump(v[k]) end
  return '{' .. table.concat(parts, ',') .. '}'
end
function list(t) return table.concat(t, ',') end
function desertStep(who, chea, pon, gun)
  return {play = 0, iPlayerNextStep = 0, ucCanWho = who, ucCanChea = chea, ucCanPon = pon, ucCanGun = gun}
end
function takeStep(play, who, gun, listen, ifListenGun)
  return {play = play, iPlayerNextStep = 0, ucCanWho = who, ucCanGun = gun, ucCanListen = listen,
          ucIfListenGun = ifListenGun}
end
)";

// A bare Lua state with the robot's class, and a robot of the test's own as the global "ai"
// whose random draws count up from the low end of each range: 0, 1, 2 ...
class RobotAILuaTest : public testing::Test
{
protected:
    // The order matters here. The libraries come before the prelude, which uses table and pairs,
    // and the class is registered before Fresh publishes a robot of it.
    RobotAILuaTest()
    {
        luaL_openlibs(L);
        RobotAI::RegisterLua(L);
        EXPECT_EQ("", Run(kPrelude));
        Fresh();
    }
    ~RobotAILuaTest() override { lua_close(L); }

    // Replaces the robot and resets the counter so each case starts from a default state. The
    // lambda ignores the upper bound and returns low plus the number of earlier draws: a first
    // draw from 5-9 gives 5, and a second from 0-3 gives 1.
    void Fresh()
    {
        draws = 0;
        ai = std::make_shared<RobotAI>([this](std::uint32_t low, std::uint32_t) { return low + draws++; });
        luabridge::setGlobal(L, ai, "ai");
    }

    // Direct access to the robot's state, for arranging and checking without going through Lua.
    RobotState& s() { return ai->State(); }
    std::string Run(const std::string& code) { return Drovik::Test::Run(L, code); }
    std::string Eval(const std::string& expression) { return Drovik::Test::Eval(L, expression); }

    // Runs a call that must be refused; gives Lua's error text, having checked that neither the
    // robot nor the script's table t changed.
    std::string Refused(const std::string& code)
    {
        // Both views are taken before running the call, so a call that writes and then throws is
        // still caught; if t is unset, dump gives "nil" on both sides.
        const auto before = Snapshot(s());
        const std::string table = Eval("dump(t)");
        const std::string error = Run(code);
        EXPECT_NE("", error) << code;
        EXPECT_EQ(before, Snapshot(s())) << code;
        EXPECT_EQ(table, Eval("dump(t)")) << code;
        return error;
    }

    // Opened when the fixture is built and closed in its destructor.
    lua_State* L = luaL_newstate();
    // Counts the draws of the current robot only; Fresh sets it back to zero.
    std::uint32_t draws = 0;
    std::shared_ptr<RobotAI> ai;
};

// These are the records accepted by the desert and take setters. Each key list names exactly the
// keys its builder writes, and the validation test spoils them one at a time.
const std::string kDesertStep = "desertStep(1, 0, 1, 0)";
const std::string kTakeStep = "takeStep(0x21, 0, 0, 1, 0)";
const std::vector<std::string> kDesertKeys{"play", "iPlayerNextStep", "ucCanWho", "ucCanChea", "ucCanPon", "ucCanGun"};
const std::vector<std::string> kTakeKeys{
    "play", "iPlayerNextStep", "ucCanWho", "ucCanGun", "ucCanListen", "ucIfListenGun"};
// A claim record for the computer's chi, pon and quad counters. In TableSettersFillTheState the
// quad counter turns play into the meld, ucCompTakeMJ into the computer's drawn tile and
// ucCompNewDola into a dora.
const std::string kClaim =
    "{play = 0x12, iCompGunMode = 0, ucCompTakeMJ = 0x05, ucCompNewDola = 0x33, iPlayerNextStep = 0}";
const std::vector<std::string> kClaimKeys{"play", "iCompGunMode", "ucCompTakeMJ", "ucCompNewDola", "iPlayerNextStep"};
}

// For each call, every required key is given each non-integer value in turn, and every list key is
// given wrong shapes; the error must name that key and nothing may change. A number in place of
// the table is refused as well, and the valid table must then be accepted.
TEST_F(RobotAILuaTest, TableKeysAreCheckedBeforeAnythingChanges)
{
    struct Case
    {
        std::string call; // takes the table t
        std::string table;
        std::vector<std::string> integers;              // keys that must hold an integer
        std::vector<std::pair<std::string, int>> lists; // keys that must hold a list of that size
    };
    // Each call is paired with a table it accepts, plus the keys and list sizes it must check.
    const Case cases[] = {
        {"ai:SetPlayerCanDoWithDesertAndChangeStep(1, t)", kDesertStep, kDesertKeys, {}},
        {"ai:SetPlayerCanDoWithTakeAndChangeStep(0, t)", kTakeStep, kTakeKeys, {}},
        {"ai:SetPlayerListenCard(t)",
            "{IfStillListen = 1, iPlayerNextStep = 0, UserListenMJ = " + LuaList(13, 255) + ", CompPlay = " +
                LuaList(14, 255) + ", CompOpen = " + LuaList(4, 255) + ", CompChea = " + LuaList(4, 255) + "}",
            {"IfStillListen", "iPlayerNextStep"},
            {{"UserListenMJ", 13}, {"CompPlay", 14}, {"CompOpen", 4}, {"CompChea", 4}}},
        {"ai:CountComputerCheaMJ(t)", kClaim, kClaimKeys, {}},
        {"ai:CountComputerPonMJ(t)", kClaim, kClaimKeys, {}},
        {"ai:CountComputerGunMJ(t)", kClaim, kClaimKeys, {}},
        {"ai:CountPlayerDonden(t)",
            "{play = " + LuaList(13, 255) + ", open = " + LuaList(4, 255) + ", chea = " + LuaList(4, 255) +
                ", ucCanWho = 0, ucCanGun = 0, ucCanListen = 0, ucIfListenGun = 0, iPlayerNextStep = 0}",
            {"ucCanWho", "ucCanGun", "ucCanListen", "ucIfListenGun", "iPlayerNextStep"},
            {{"play", 13}, {"open", 4}, {"chea", 4}}},
        {"ai:CountPlayerCanWhoPro(t)", "{iPlayerAction = -1}", {"iPlayerAction"}, {}},
        {"ai:CountPlayerDesert1MJ(t)", "{iPlayerAction = -1, play = -1}", {"iPlayerAction", "play"}, {}},
        {"ai:CountPlayerDesert2MJ(t)", "{play = -1}", {"play"}, {}},
        {"ai:CountPlayerSoCard(t)", "{play = -1}", {"play"}, {}},
        {"ai:CountPlayerTakeMJ(t)", "{iPlayerAction = -1}", {"iPlayerAction"}, {}},
        {"ai:CountPlayerChea(t)", "{CheaPlace = -1}", {"CheaPlace"}, {}},
        {"ai:CountPlayerGun(t)", "{GunPlace = -1}", {"GunPlace"}, {}},
        {"ai:CountPlayerListenGun(t)", "{iPlayerAction = -1}", {"iPlayerAction"}, {}},
        {"ai:CountLastChancePro(t)", "{iUserLastChoose = -1}", {"iUserLastChoose"}, {}},
        {"ai:CheckNotifyAfterTakeMJ(t)", kTakeStep, kTakeKeys, {}},
        {"ai:CheckNotifyAfterComputerDesert3MJ(t)", kDesertStep, kDesertKeys, {}},
        {"ai:GetPlayerTinMJ(t)", kTakeStep, kTakeKeys, {}},
    };
    // A hand where every call above has an answer: the computer's 3m fits 4m-5m for a chi.
    const std::string setup =
        "ai:SetUserHandCard(0, " + HandList("45m 123p 789s 11z 555z") + ") ai:CountComputerDesertMJ(0x02)";
    // These are a missing key, a numeric string, a fraction, 2^31 (one past the signed 32-bit
    // maximum of 2147483647), a table and a boolean. All must be refused, even the ones Lua could
    // convert.
    const char* const notIntegers[] = {"nil", "'5'", "0.5", "2^31", "{}", "true"};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        // A new robot for each case keeps one case's accepted call from shaping the next.
        Fresh();
        ASSERT_EQ("", Run(setup));
        for (const std::string& key : c.integers)
        {
            for (const char* value : notIntegers)
            {
                // t is rebuilt from the valid literal before each change, so only one key is wrong
                // at a time.
                ASSERT_EQ("", Run("t = " + c.table + " t." + key + " = " + value));
                EXPECT_THAT(Refused(c.call), HasSubstr("key \"" + key + "\" must hold an integer"))
                    << key << " = " << value;
            }
        }
        for (const auto& [key, size] : c.lists)
        {
            // These are: missing, a scalar, one entry short, one entry too many, and the right
            // length with a string as first entry.
            const std::string notLists[] = {
                "nil", "7", LuaList(size - 1, 255), LuaList(size + 1, 255), ListOf("'1'", size - 1)};
            for (const std::string& value : notLists)
            {
                ASSERT_EQ("", Run("t = " + c.table + " t." + key + " = " + value));
                EXPECT_THAT(
                    Refused(c.call), HasSubstr("key \"" + key + "\" must hold a table of " + std::to_string(size) +
                                               " integers (keys 1-" + std::to_string(size) + ")"))
                    << key << " = " << value;
            }
        }
        ASSERT_EQ("", Run("t = nil"));
        // Each call ends in "t)", so rfind finds its argument: "ai:CountPlayerChea(t)" becomes
        // "ai:CountPlayerChea(42)". t is nil at this point, so Refused compares nil with nil.
        EXPECT_THAT(
            Refused(std::string(c.call).replace(c.call.rfind('t'), 1, "42")), HasSubstr("table expected, got number"));
        ASSERT_EQ("", Run("t = " + c.table));
        EXPECT_EQ("", Run(c.call)) << "the whole table is taken";
    }
}

TEST_F(RobotAILuaTest, ListArgumentsHoldExactlyTheirCount)
{
    // SetUserHandCard needs 14 entries and SetPlayerCanSo needs 34. A fractional entry is refused
    // like a string one, and the message states the expected count.
    const std::pair<std::string, int> calls[] = {{"ai:SetUserHandCard(0, %)", 14}, {"ai:SetPlayerCanSo(%)", 34}};
    for (const auto& [call, size] : calls)
    {
        const std::string values[] = {
            "nil", "7", LuaList(size - 1, 1), LuaList(size + 1, 1), ListOf("'1'", size - 1), ListOf("0.5", size - 1)};
        for (const std::string& value : values)
        {
            std::string code = call;
            // The '%' placeholder marks where the list argument goes.
            code.replace(code.find('%'), 1, value);
            EXPECT_THAT(Refused(code), HasSubstr("table of " + std::to_string(size) + " integers (keys 1-" +
                                                 std::to_string(size) + ") expected"))
                << code;
        }
    }
}

// Every tile passed from Lua keeps only its low byte. So 0x121 becomes 0x21, -1 and 511 become
// 255, 0x134 becomes 0x34, 0x233 becomes 0x33, 0x112 becomes 0x12, and -250 (0xFF06 in two's
// complement) becomes 0x06.
TEST_F(RobotAILuaTest, TilesAreTheLowByteOfTheirIntegers)
{
    ASSERT_EQ(
        "", Run("ai:SetUserHandCard(0, {0x121, -1, 0x32, 511, 0x05, 255, 255, 255, 255, 255, 255, 255, 255, 0x133})\n"
                "ai:SetDolaCard(0x134)\n"
                "ai:CountComputerGunMJ({play = 0x112, iCompGunMode = 0, ucCompTakeMJ = -250, ucCompNewDola = 0x233,\n"
                "                       iPlayerNextStep = 0})"));
    EXPECT_EQ(s().User().m_aucHandCard, Hand("6m 2s 3z", "4z"));
    EXPECT_EQ(s().m_aucDolaCard[0], 0x34);
    EXPECT_EQ(s().m_aucDolaCard[1], 0x33);
    EXPECT_EQ(s().Computer().m_aucOpenCard[0], 0x12 + kMeldConcealedQuad);
    EXPECT_EQ(s().Computer().m_aucHandCard[13], 0x06);
}

// Each answer method writes only its own key of t: the extra key other=7 always survives, and keys
// the method does not answer keep their given value.
TEST_F(RobotAILuaTest, AnswersWriteTheirKeyAndLeaveTheOthers)
{
    struct Case
    {
        const char* name;
        std::string setup;
        std::string call; // takes the table t
        std::string table;
        std::string after; // dump(t)
    };
    // Only index 28 is set, so SetPlayerCanSo allows a single kind and every other entry is zero.
    std::array<std::uint8_t, kKindCount> onlySouth{};
    onlySouth[28] = 1;
    // A ready hand shared by the two forced-discard cases.
    const std::string waitingHand = "ai:SetUserHandCard(0, " + HandList("123m 456p 789s 1112z") + ")\n";
    const Case cases[] = {
        {"pon",
            "ai:SetUserHandCard(0, " + HandList("55m 147p 147s 12345z") +
                ") ai:CountComputerDesertMJ(0x04)\n"
                "ai:SetPlayerCanDoWithDesertAndChangeStep(1, desertStep(0, 0, 1, 1)) "
                "ai:SetComputerDesertPlayerCanDo(true)",
            "ai:CountPlayerTakeMJ(t)", "{iPlayerAction = -1, other = 7}", "{iPlayerAction=3,other=7}"},
        {"chi partner",
            "ai:SetUserHandCard(0, " + HandList("45m 123p 789s 11z 555z") + ") ai:CountComputerDesertMJ(0x02)",
            "ai:CountPlayerChea(t)", "{CheaPlace = -1, other = 7}", "{CheaPlace=0,other=7}"},
        // the chi of 5m as its highest tile is chosen; the partner for a later 2m would leave the suit
        {"chi partner outside the suit",
            "ai:SetUserHandCard(0, " + HandList("34m 9m 19p 19s 12345z 7z") +
                ") ai:CountComputerDesertMJ(0x04)\n"
                "ai:SetPlayerCanDoWithDesertAndChangeStep(1, desertStep(0, 1, 0, 0)) "
                "ai:SetComputerDesertPlayerCanDo(true)\n"
                "local answer = {iPlayerAction = 0} ai:CountPlayerTakeMJ(answer) assert(answer.iPlayerAction == 2)\n"
                "ai:CountComputerDesertMJ(0x01)",
            "ai:CountPlayerChea(t)", "{CheaPlace = -1, other = 7}", "{CheaPlace=-1,other=7}"},
        {"move of a waiting hand",
            "ai:SetUserHandCard(0, " + HandList("123m 456p 789s 1112z", "9m") +
                ")\n"
                "ai:SetPlayerCanDoWithTakeAndChangeStep(0, takeStep(0x08, 0, 0, 1, 0))",
            "ai:CountPlayerDesert1MJ(t)", "{iPlayerAction = -1, play = -1, other = 7}",
            "{iPlayerAction=3,other=7,play=13}"},
        {"move with a discard", "ai:SetUserHandCard(0, " + HandList("123456789m 11p 9s 5z", "3z") + ")",
            "ai:CountPlayerDesert1MJ(t)", "{iPlayerAction = -1, play = -1, other = 7}",
            "{iPlayerAction=0,other=7,play=11}"},
        {"discard after a claim", "ai:SetUserHandCard(0, " + HandList("123m 456m 789p 234s 4z", "4z") + ")",
            "ai:CountPlayerDesert2MJ(t)", "{play = -1, other = 7}", "{other=7,play=12}"},
        {"forced discard of the wait", waitingHand + "ai:SetPlayerCanSo(" + LuaList(onlySouth) + ")",
            "ai:CountPlayerSoCard(t)", "{play = -1, other = 7}", "{other=7,play=49}"},
        {"forced discard with nothing allowed", waitingHand + "ai:SetPlayerCanSo(" + LuaList(kKindCount, 0) + ")",
            "ai:CountPlayerSoCard(t)", "{play = -1, other = 7}", "{other=7,play=-1}"},
        {"drawn tile held", "ai:SetUserHandCard(0, " + HandList("123m 456p 789s 1112z", "1z") + ")",
            "ai:CountPlayerListenGun(t)", "{iPlayerAction = -1, other = 7}", "{iPlayerAction=1,other=7}"},
        // draws 0 and 1 are taken
        {"last chance", "ai:SetLastChanceOverCard(0) ai:SetLastChanceOverCard(1)", "ai:CountLastChancePro(t)",
            "{iUserLastChoose = -1, other = 7}", "{iUserLastChoose=2,other=7}"},
        {"win on the own draw", "ai:SetUserTakeCard(0, 0x05)", "ai:CountPlayerCanWhoPro(t)",
            "{iPlayerAction = -1, other = 7}", "{iPlayerAction=2,other=7}"},
        {"win on the computer's turn", "ai:SetWhoOnMySelf(true) ai:SetUserTakeCard(1, 0x05)",
            "ai:CountPlayerCanWhoPro(t)", "{iPlayerAction = -1, other = 7}", "{iPlayerAction=0,other=7}"},
        {"quad of a ready hand",
            "ai:SetUserListenFlag(0, true) ai:SetUserHandCard(0, " + HandList("123m 456p 789s 1112z", "1z") + ")",
            "ai:CountPlayerGun(t)", "{GunPlace = -1, other = 7}", "{GunPlace=9,other=7}"},
        {"no quad", "ai:SetUserTakeCard(1, 0x05)", "ai:CountPlayerGun(t)", "{GunPlace = -1, other = 7}",
            "{GunPlace=-1,other=7}"},
    };
    // Each case gets a new robot and its setup; then t is built from its literal, the call runs,
    // and t is compared as dump's text.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fresh();
        ASSERT_EQ("", Run(c.setup));
        ASSERT_EQ("", Run("t = " + c.table));
        ASSERT_EQ("", Run(c.call));
        // dump sorts keys by their string form, so "iPlayerAction", "other" and "play" appear in
        // that order whatever order they were inserted in.
        EXPECT_EQ(c.after, Eval("dump(t)"));
    }
}

// On a ready hand with a dora set, both notice calls accept their records and leave the whole
// state as it was.
TEST_F(RobotAILuaTest, NoticesOnlyCheckTheirTables)
{
    ASSERT_EQ("", Run("ai:SetUserHandCard(0, " + HandList("123m 456p 789s 1112z", "1z") + ") ai:SetDolaCard(0x05)"));
    const auto before = Snapshot(s());
    for (const std::string& call :
        {"ai:CheckNotifyAfterTakeMJ(" + kTakeStep + ")", "ai:CheckNotifyAfterComputerDesert3MJ(" + kDesertStep + ")"})
    {
        ASSERT_EQ("", Run(call));
        EXPECT_EQ(before, Snapshot(s())) << call;
    }
}

TEST_F(RobotAILuaTest, TableSettersFillTheState)
{
    // GetPlayerCanDo's table rendered by dump, read again after each group of setters.
    const char* const flags = "dump(ai:GetPlayerCanDo())";
    // For side 0, takeStep with ucCanWho 1 and ucCanListen 1 sets only win and ready.
    ASSERT_EQ("", Run("ai:SetPlayerCanDoWithTakeAndChangeStep(0, takeStep(0, 1, 0, 1, 1))"));
    EXPECT_EQ("{m_bPlayerCanChi=false,m_bPlayerCanGun=false,m_bPlayerCanListen=true,m_bPlayerCanPon=false,m_"
              "bPlayerCanWho=true}",
        Eval(flags));
    // a ready user's quad follows "ucIfListenGun"; the computer's draw changes nothing
    ASSERT_EQ(
        "", Run("ai:SetUserListenFlag(0, true) ai:SetPlayerCanDoWithTakeAndChangeStep(0, takeStep(0, 0, 0, 0, 1))\n"
                "ai:SetPlayerCanDoWithTakeAndChangeStep(1, takeStep(0, 1, 1, 1, 1))"));
    EXPECT_EQ("{m_bPlayerCanChi=false,m_bPlayerCanGun=true,m_bPlayerCanListen=false,m_bPlayerCanPon=false,m_"
              "bPlayerCanWho=false}",
        Eval(flags));
    // a discard of the computer: chi, pon, quad and win as told, never ready; the user's own discard changes nothing
    ASSERT_EQ("", Run("ai:SetPlayerCanDoWithDesertAndChangeStep(1, desertStep(1, 1, 0, 1))\n"
                      "ai:SetPlayerCanDoWithDesertAndChangeStep(0, desertStep(0, 0, 1, 0))"));
    EXPECT_EQ("{m_bPlayerCanChi=true,m_bPlayerCanGun=true,m_bPlayerCanListen=false,m_bPlayerCanPon=false,m_"
              "bPlayerCanWho=true}",
        Eval(flags));

    // The can-so table is checked on a fresh robot so that earlier setters play no part.
    Fresh();
    std::array<std::uint8_t, kKindCount> allowed{};
    // Values are copied as bytes, 200 included, rather than being reduced to yes or no.
    allowed[0] = 1, allowed[33] = 200;
    ASSERT_EQ("", Run("ai:SetPlayerCanSo(" + LuaList(allowed) + ")"));
    EXPECT_EQ(s().m_aucCanSoCard, allowed);

    // UserListenMJ holds two waits before the 255 fill, so the wait count becomes 2. The 0x05 in
    // the 14th slot of CompPlay must not reach the computer's hand.
    ASSERT_EQ("", Run("ai:SetPlayerListenCard({IfStillListen = 1, iPlayerNextStep = 0,\n"
                      "  UserListenMJ = {0x31, 0x34, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},\n"
                      "  CompPlay = {0x30, 0x02, 0x01, 0x00, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0x05},\n"
                      "  CompOpen = {0x45, 255, 255, 255}, CompChea = {0x12, 255, 255, 255}})"));
    const PlayerRecord& user = s().User();
    const PlayerRecord& computer = s().Computer();
    EXPECT_TRUE(user.m_bListenFlag);
    EXPECT_EQ(user.m_ucListenCardPoint, 2);
    EXPECT_EQ(user.m_aucListenCard[1], 0x34);
    EXPECT_EQ(computer.m_aucHandCard, Hand("123m 1z")) << "the first 13 tiles, sorted";
    EXPECT_EQ(computer.m_aucOpenCard[0], 0x45);
    EXPECT_EQ(computer.m_aucCheaCard[0], 0x12);
    // no longer ready: only the count of the waits is taken again
    ASSERT_EQ("", Run("ai:SetPlayerListenCard({IfStillListen = 0, iPlayerNextStep = 0, UserListenMJ = " +
                      LuaList(13, 0) + ", CompPlay = " + LuaList(14, 0) + ", CompOpen = " + LuaList(4, 0) +
                      ", CompChea = " + LuaList(4, 0) + "})"));
    EXPECT_EQ(user.m_aucListenCard[0], 0x31);
    EXPECT_EQ(user.m_ucListenCardPoint, 2);
    EXPECT_EQ(computer.m_aucHandCard, Hand("123m 1z"));

    Fresh();
    // The user's 123m is set first to show that Donden replaces it rather than adding to it.
    // ListOf pads the three given tiles to 13 entries, and ucCanWho and ucCanGun set win and quad
    // while chi, pon and ready stay false.
    ASSERT_EQ("", Run("ai:SetUserHandCard(0, " + HandList("123m") +
                      ")\n"
                      "ai:CountPlayerDonden({play = " +
                      ListOf("0x18, 0x10, 0x14", 10) +
                      ", open = {0x47, 255, 255, 255}, chea = {0x13, 255, 255, 255},\n"
                      "  ucCanWho = 1, ucCanGun = 1, ucCanListen = 0, ucIfListenGun = 0, iPlayerNextStep = 0})"));
    EXPECT_EQ(s().User().m_aucHandCard, Hand("159p")) << "the computer's tiles, sorted";
    EXPECT_EQ(s().User().m_aucOpenCard[0], 0x47);
    EXPECT_EQ(s().User().m_aucCheaCard[0], 0x13);
    EXPECT_EQ(s().Computer().m_aucHandCard, Hand("")) << "hidden while the user is not ready";
    EXPECT_EQ("{m_bPlayerCanChi=false,m_bPlayerCanGun=true,m_bPlayerCanListen=false,m_bPlayerCanPon=false,m_"
              "bPlayerCanWho=true}",
        Eval(flags));

    // The quad from kClaim fills meld slot 0, so the pon of 0x22 lands in slot 1 with its triplet
    // marker added.
    Fresh();
    ASSERT_EQ("", Run("ai:CountComputerGunMJ(" + kClaim +
                      ")\n"
                      "ai:CountComputerPonMJ({play = 0x22, iCompGunMode = 0, ucCompTakeMJ = 0, ucCompNewDola = 0, "
                      "iPlayerNextStep = 0})"));
    EXPECT_EQ(s().Computer().m_aucOpenCard[0], 0x12 + kMeldConcealedQuad);
    EXPECT_EQ(s().Computer().m_aucOpenCard[1], 0x22 + kMeldTriplet);
    EXPECT_EQ(s().Computer().m_aucHandCard[13], 0x05);
    EXPECT_EQ(s().m_aucDolaCard[0], 0x33);
    // The computer's hand is set on side 1 and trimmed by its own discard, then the user discards
    // from position 0. The chi with play 0x00 is recorded in meld slot 2, after the quad and the
    // pon, and the checks show the computer's hand left empty.
    ASSERT_EQ("", Run("ai:SetUserHandCard(1, " + HandList("23m 9s") +
                      ") ai:CountComputerDesertMJ(0x28)\n"
                      "ai:SetUserHandCard(0, " +
                      HandList("1m 5z") +
                      ") ai:SetPlayerDesert2MJ(0)\n"
                      "ai:CountComputerCheaMJ({play = 0x00, iCompGunMode = 0, ucCompTakeMJ = 0, ucCompNewDola = 0, "
                      "iPlayerNextStep = 0})"));
    EXPECT_EQ(s().Computer().m_aucOpenCard[2], 0x00);
    EXPECT_EQ(s().Computer().m_aucCheaCard[2], 0x00);
    EXPECT_EQ(s().Computer().m_aucHandCard, Hand(""));
}

// The computer's record is filled directly and read back through GetUserCard. Sides 1 and 5 both
// read the computer's record, while side 0 reads the untouched user.
TEST_F(RobotAILuaTest, ResultTablesCopyTheState)
{
    PlayerRecord& computer = s().Computer();
    computer.m_aucHandCard = Hand("123m 9p", "5z");
    computer.m_aucOpenCard[0] = 0x45;
    computer.m_aucCheaCard[0] = 0x07;
    computer.m_ucOpenCardPoint = 1;
    computer.m_aucSeaCard[0] = 0x08;
    computer.m_ucSeaCardPoint = 1;
    computer.m_aucListenCard[0] = 0x18;
    computer.m_ucListenCardPoint = 1;
    computer.m_bListenFlag = true;
    const std::string rest = ",255,255,255";
    for (const char* side : {"1", "5"})
    {
        ASSERT_EQ(
            "", Run(std::string("u = ai:GetUserCard(") + side + ") keys = 0 for _ in pairs(u) do keys = keys + 1 end"));
        // The keys are counted with pairs, so any field beyond the nine expected would show.
        EXPECT_EQ("9", Eval("keys"));
        EXPECT_EQ("1 1 1 true",
            Eval("u.m_ucOpenCardPoint .. ' ' .. u.m_ucSeaCardPoint .. ' ' .. u.m_ucListenCardPoint .. ' ' .. "
                 "tostring(u.m_bListenFlag)"));
        // Lua shows the bytes in decimal, with 255 in empty slots; likewise 0x45 reads as 69, 0x07
        // as 7, 0x08 as 8 and 0x18 as 24.
        EXPECT_EQ("0,1,2,24,255,255,255,255,255,255,255,255,255,52", Eval("list(u.m_aucHandCard)"));
        EXPECT_EQ("69" + rest, Eval("list(u.m_aucOpenCard)"));
        EXPECT_EQ("7" + rest, Eval("list(u.m_aucCheaCard)"));
        // The lists come back at full length: 20 sea slots and 13 wait slots, with unfilled slots
        // holding 255.
        EXPECT_EQ("20 8 255", Eval("#u.m_aucSeaCard .. ' ' .. u.m_aucSeaCard[1] .. ' ' .. u.m_aucSeaCard[20]"));
        EXPECT_EQ(
            "13 24 255", Eval("#u.m_aucListenCard .. ' ' .. u.m_aucListenCard[1] .. ' ' .. u.m_aucListenCard[13]"));
    }
    // Side 0 is a fresh user: no melds, not ready, and the 14th hand slot empty.
    EXPECT_EQ(
        "0 false 255", Eval("(function(u) return u.m_ucOpenCardPoint .. ' ' .. tostring(u.m_bListenFlag) .. ' ' .. "
                            "u.m_aucHandCard[14] end)(ai:GetUserCard(0))"));

    // Flags written straight into the state appear in the next GetPlayerCanDo table.
    s().m_bPlayerCanChi = s().m_bPlayerCanGun = true;
    EXPECT_EQ("{m_bPlayerCanChi=true,m_bPlayerCanGun=true,m_bPlayerCanListen=false,m_bPlayerCanPon=false,m_"
              "bPlayerCanWho=false}",
        Eval("dump(ai:GetPlayerCanDo())"));

    // Doras are appended in call order: 0x33 then 0x05 read as 51 and 5, followed by seven 255s in
    // the nine slots, and the count is 2.
    ASSERT_EQ("", Run("ai:SetDolaCard(0x33) ai:SetDolaCard(0x05) d = ai:GetDora()"));
    EXPECT_EQ("51,5,255,255,255,255,255,255,255 2", Eval("list(d.m_aucDolaCard) .. ' ' .. d.m_ucDolaCardPoint"));

    // giving white or red for the drawn east keeps the hand ready, and so does giving the east
    ASSERT_EQ("", Run("ai:SetUserHandCard(0, " + HandList("123m 456p 789s 11z 5z 7z", "1z") + ")"));
    // Kept so the test can show that asking for the ready tiles leaves the hand untouched.
    const auto hand = s().User().m_aucHandCard;
    EXPECT_EQ("255,255,255,255,255,255,255,255,255,255,255,52,54,48",
        Eval("list(ai:GetPlayerTinMJ(takeStep(0x30, 0, 0, 1, 0)))"));
    EXPECT_EQ(s().User().m_aucHandCard, hand);
    EXPECT_EQ("48", Eval("ai:GetPlayerHandCard(13)"));
}

// Failures from inside the robot and from argument checks alike come back as Lua errors, with the
// robot and t unchanged.
TEST_F(RobotAILuaTest, FailuresBecomeLuaErrorsAndChangeNothing)
{
    struct Case
    {
        std::string setup;
        std::string call;
        std::string error;
    };
    // The limits shown here are nine dora slots, three last-chance numbers, twenty discards and
    // four melds. A dot call passes its first argument as self, so 42 or a table is refused as not
    // a RobotAI.
    const Case cases[] = {
        {"ai:SetUserHandCard(0, " + HandList("11m 9s", "3s") + ")", "ai:SetPlayerAction(2, 0)",
            "File: src\\AI\\RobotAI.cpp, Line: 698, What: Not implemented"},
        {"ai:SetUserHandCard(0, " + HandList("4m 9m 19p 19s 12345z 7z 3z") + ") ai:CountComputerDesertMJ(0x04)",
            "ai:CountPlayerChea(t)", "File: src\\AI\\RobotAI.cpp, Line: 982, What: Not implemented"},
        {"", "ai:GetPlayerHandCard(14)", "hand position 14 is outside 0-13"},
        {"", "ai:SetPlayerDesert1MJ(-1)", "hand position -1 is outside 0-13"},
        {"", "ai:SetPlayerAction(1, 14)", "hand position 14 is outside 0-13"},
        {"", "ai:SetUserHandCard(2, " + LuaList(14, 255) + ")", "side 2 is neither 0 nor 1"},
        {"", "ai:SetPlayerCanDoWithTakeAndChangeStep(-1, takeStep(0, 1, 1, 1, 1))", "side -1 is neither 0 nor 1"},
        {"", "ai:SetUserListenFlag(3, true)", "side 3 is neither 0 nor 1"},
        {"for i = 1, 9 do ai:SetDolaCard(i) end", "ai:SetDolaCard(0x33)", "there are already 9 dora tiles"},
        {"for i = 0, 2 do ai:SetLastChanceOverCard(i) end", "ai:SetLastChanceOverCard(3)",
            "there are already 3 numbers"},
        {"for i = 1, 20 do ai:CountComputerDesertMJ(0x05) end", "ai:CountComputerDesertMJ(0x05)",
            "already has 20 discards"},
        {"for i = 0, 3 do ai:CountComputerGunMJ(" + kClaim + ") end", "ai:CountComputerPonMJ(" + kClaim + ")",
            "already has 4 melds"},
        {"",
            "ai:CountComputerGunMJ({play = 0x12, iCompGunMode = 1, ucCompTakeMJ = 0, ucCompNewDola = 0, "
            "iPlayerNextStep = 0})",
            "no triplet to extend into a quad"},
        {"", "ai.InitVariable(42)", "RobotAI expected, got number"},
        {"", "ai.CountPlayerTakeMJ({iPlayerAction = 0})", "RobotAI expected, got table"},
        {"", "ai:SetUserTakeCard(0)", "number expected, got no value"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        Fresh();
        ASSERT_EQ("", Run(c.setup));
        // t exists in every case, so Refused's dump check and the calls that take t both find a
        // table.
        ASSERT_EQ("", Run("t = {CheaPlace = -1}"));
        EXPECT_THAT(Refused(c.call), HasSubstr(c.error));
    }
}

// Each case runs one setter or action and checks the state with a predicate. The query methods are
// then tried on a hand holding a triplet, with a pon put into a meld slot.
TEST_F(RobotAILuaTest, EachMethodReachesItsOperation)
{
    struct Case
    {
        std::string code;
        std::function<bool(const RobotState&)> holds;
    };
    const Case cases[] = {
        {"ai:SetComputerDesertPlayerCanDo(true)", [](const RobotState& s) { return s.m_bComputerDesertPlayerCanDo; }},
        {"ai:SetPlayDup(1)", [](const RobotState& s) { return s.m_bPlayDup; }},
        {"ai:SetWhoOnMySelf(true)", [](const RobotState& s) { return s.m_bWhoOnMySelf; }},
        {"ai:SetLastChanceOverCard(7)", [](const RobotState& s) { return s.m_aucLastChanceOverCard[0] == 7; }},
        {"ai:SetUserListenFlag(1, true)", [](const RobotState& s) { return s.Computer().m_bListenFlag; }},
        {"ai:SetUserTakeCard(1, 0x22) ai:SetUserTakeCard(0, 0x22)",
            [](const RobotState& s) { return s.User().m_aucHandCard[13] == 0x22 && s.m_iTakeSide == 0; }},
        {"ai:SetUserHandCard(0, " + HandList("123m", "9m") + ") ai:SetPlayerDesert1MJ(0)",
            [](const RobotState& s) {
                // Desert1 removes position 0 to the sea and sorts the drawn 9m into the hand.
                return s.User().m_aucHandCard == Hand("239m") && s.User().m_aucSeaCard[0] == 0x00;
            }},
        {"ai:SetUserHandCard(0, " + HandList("123m", "9m") + ") ai:SetPlayerDesert2MJ(1)",
            [](const RobotState& s) {
                // Desert2 removes position 1 to the sea and leaves the drawn tile in its own slot.
                return s.User().m_aucHandCard == Hand("13m", "9m") && s.User().m_aucSeaCard[0] == 0x01;
            }},
        {"ai:SetUserHandCard(0, " + HandList("45m") + ") ai:CountComputerDesertMJ(0x02) ai:SetPlayerAction(0, 0)",
            [](const RobotState& s) { return s.User().m_aucOpenCard[0] == 0x02 && s.User().m_aucCheaCard[0] == 0x02; }},
        {"ai:CountComputerDesertMJ(0x15)", [](const RobotState& s) { return s.Computer().m_aucSeaCard[0] == 0x15; }},
        {"ai:SetDolaCard(0x05) ai:SetUserTakeCard(0, 0x22) ai:InitVariable()",
            [](const RobotState& s) { return s.m_ucDolaCardPoint == 0 && s.User().m_aucHandCard[13] == kNoTile; }},
    };
    for (const Case& c : cases)
    {
        Fresh();
        ASSERT_EQ("", Run(c.code));
        EXPECT_TRUE(c.holds(s())) << c.code;
    }

    Fresh();
    // The pon of 0x34 is written straight into the meld slot. The checks then show PlayerCanOnGun
    // true only for 0x00, the tile held three times, and PlayerCanPonGun true only for the melded
    // 0x34; the drawn tile reads back in decimal.
    ASSERT_EQ("", Run("ai:SetUserHandCard(0, " + HandList("111m 5z", "9s") + ")"));
    s().User().m_aucOpenCard[0] = 0x34 + kMeldTriplet;
    EXPECT_EQ("40 true false true false false",
        Eval("ai:GetPlayerHandCard(13) .. ' ' .. tostring(ai:PlayerCanOnGun(0x00)) .. ' ' .. "
             "tostring(ai:PlayerCanOnGun(0x34)) .. ' ' .. "
             "tostring(ai:PlayerCanPonGun(0x34)) .. ' ' .. tostring(ai:PlayerCanPonGun(0x00)) .. ' ' .. "
             "tostring(ai:CanDonDenWho())"));
}

// In the bare state QZ.RobotAI builds independent robots: a dora on a changes neither b nor the
// fixture's ai, and b starts with an empty hand and no flags set.
TEST_F(RobotAILuaTest, ScriptsConstructTheirOwnRobots)
{
    ASSERT_EQ("", Run("a = QZ.RobotAI() b = QZ.RobotAI() a:SetDolaCard(0x33)"));
    EXPECT_EQ("1 0", Eval("a:GetDora().m_ucDolaCardPoint .. ' ' .. b:GetDora().m_ucDolaCardPoint"));
    EXPECT_EQ(LuaList(14, 255), "{" + Eval("list(b:GetUserCard(0).m_aucHandCard)") + "}");
    EXPECT_EQ("{m_bPlayerCanChi=false,m_bPlayerCanGun=false,m_bPlayerCanListen=false,m_bPlayerCanPon=false,m_"
              "bPlayerCanWho=false}",
        Eval("dump(b:GetPlayerCanDo())"));
    EXPECT_EQ(0, s().m_ucDolaCardPoint) << "a robot of its own";
    EXPECT_EQ("nil", Eval("QZ.GetRobotAI()")) << "no framework, no component";
}
