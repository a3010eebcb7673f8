/*
 * Runs RobotAI's decision calls against hands written in the test notation. It checks readiness,
 * waits, claim answers, chi choice and partner, moves after a draw, quad positions, forced
 * discards and a few small answers. Every test shares the fixture's one RobotAI. Its random source
 * is a ScriptedRandom that plays back queued values and logs each requested range. Table-driven
 * tests call InitVariable before each case so that one case's state does not leak into the next.
 * Player 0 is the user and player 1 the computer. Tests write state fields directly through s to
 * set flags and counts that the setters used here do not cover.
 */
#include "HandNotation.h"
#include "TestSupport/TraceCapture.h"

#include <Drovik/RobotAI.h>
#include <Orrin/Exception.h>

#include <Orrin/Trace.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

using namespace Drovik;
using Drovik::Test::Hand;
using Drovik::Test::Meld;
using Drovik::Test::Tile;
using Drovik::Test::Tiles;

namespace
{
// Hands out scripted draws and records what was asked for.
struct ScriptedRandom
{
    // Values handed out front first; once the queue is empty, each draw returns the low bound of
    // the range asked for.
    std::deque<std::uint32_t> values;
    // Every (low, high) range requested, in call order. Draws answered from an empty queue are
    // logged too, so tests can count draws and check their bounds.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> asked;

    // Builds the callback given to RobotAI. The lambda captures this, so the ScriptedRandom must
    // outlive any RobotAI holding the callback.
    RobotAI::RandomRange Source()
    {
        return [this](std::uint32_t low, std::uint32_t high) {
            // Logged before the empty check, so a fallback draw is still counted;
            // ForcedDiscardChoice relies on this when it expects 14 asks from an empty queue.
            asked.emplace_back(low, high);
            if (values.empty())
                return low;
            const std::uint32_t v = values.front();
            values.pop_front();
            return v;
        };
    }
};

class DecisionTest : public testing::Test
{
protected:
    ScriptedRandom random;
    // Declared after random, so the captured ScriptedRandom already exists when the source is
    // built, and is destroyed after ai.
    RobotAI ai{random.Source()};
    // Reference into ai's state, bound once ai is built; tests write flags, melds and counts
    // through it between calls.
    RobotState& s = ai.State();

    // Always fills player 0; the drawn tile defaults to none.
    void UserHand(const char* hand, const char* drawn = "") { ai.SetUserHandCard(0, Hand(hand, drawn)); }
    // Feeds each tile, in order, through the same path as a real computer discard; the claim tests
    // send one tile and then ask how the user answers it.
    void ComputerDiscards(const char* tiles)
    {
        for (std::uint8_t t : Tiles(tiles))
            ai.CountComputerDesertMJ(t);
    }
};

TEST_F(DecisionTest, Readiness)
{
    struct Case
    {
        const char* hand;
        const char* drawn;
        const char* meld;
        bool ready;
    };
    const Case cases[] = {
        {"123m 456p 789s 1112z", "9m", "", true}, // waits on south
        {"1357m 2468p 1357s 1z", "5z", "", false},
        {"123m 456p 789s 11z 5z 7z", "1z", "", true}, // keeping the drawn east for white waits on red
        {"123m 456p 1112z", "", "pon 5z", false},     // an exposed meld is never ready
        {"123m 456p 1112z", "", "ankan 5z", true},
    };
    for (const Case& c : cases)
    {
        // Reset before each case so that listen flags, melds and discards from the previous row do
        // not carry over.
        ai.InitVariable();
        UserHand(c.hand, c.drawn);
        if (*c.meld)
        {
            // The meld goes in slot 0 of the exposed melds, and the exposed count is set to 1 to
            // match it.
            s.User().m_aucOpenCard[0] = Meld(c.meld);
            s.User().m_ucOpenCardPoint = 1;
        }
        // Snapshot of the hand array: asking about readiness must leave it exactly as it was.
        const auto before = s.User().m_aucHandCard;
        EXPECT_EQ(ai.IsHandReady(), c.ready) << c.hand << " + " << c.drawn;
        EXPECT_EQ(s.User().m_aucHandCard, before);
    }
}

TEST_F(DecisionTest, AHandWithAnExposedMeldStillHasItsWaits)
{
    UserHand("123m 456p 1112z");
    s.User().m_aucOpenCard[0] = Meld("pon 5z");
    s.User().m_ucOpenCardPoint = 1;
    // Fills player 0's listen array and count. With pon 5z exposed, 1112z is expected to give a
    // single wait, on south.
    ai.ComputeWaits(0);
    EXPECT_EQ(s.User().m_ucListenCardPoint, 1);
    EXPECT_EQ(s.User().m_aucListenCard[0], Tile("2z"));
}

TEST_F(DecisionTest, DiscardsThatKeepTheHandReady)
{
    UserHand("123m 456p 789s 11z 5z 7z", "1z");
    const auto before = s.User().m_aucHandCard;
    // With the fourth field set to 1, the result marks, at their hand entries, the tiles whose
    // discard leaves the hand ready. Every other entry matches Hand("").
    auto result = ai.GetPlayerTinMJ({Tile("1z"), 0, 0, 1, 0});
    auto expected = Hand("");
    expected[11] = Tile("5z"); // keep east, give white: waits on red
    expected[12] = Tile("7z");
    expected[13] = Tile("1z"); // the hand plus the drawn tile can still be made ready
    EXPECT_EQ(result, expected);
    EXPECT_EQ(s.User().m_aucHandCard, before);

    // With that field at 0, the result holds only the drawn tile at its drawn entry.
    result = ai.GetPlayerTinMJ({Tile("1z"), 0, 0, 0, 0});
    expected = Hand("", "1z");
    EXPECT_EQ(result, expected);
}

TEST_F(DecisionTest, TheDrawnTileKeptInTheHandCountsOnce)
{
    // Keeping the drawn east in place of white leaves east pair, green, red: two tiles short.
    // Counting the drawn east once more would make it look ready.
    UserHand("123m 456p 789s 1z 5z 6z 7z", "1z");
    // An array equal to Hand("") means no discard keeps the hand ready.
    EXPECT_EQ(ai.GetPlayerTinMJ({Tile("1z"), 0, 0, 1, 0}), Hand(""));
}

TEST_F(DecisionTest, TheDrawnTileAgainstTheComputersWaits)
{
    // Player 1, the computer, gets a hand that waits on south.
    ai.SetUserHandCard(1, Hand("123m 456p 789s 1112z"));
    UserHand("1357m 2468p 1357s 1z", "2z");
    EXPECT_FALSE(ai.CanDonDenWho()); // the user has not declared ready
    ai.SetUserListenFlag(0, true);
    EXPECT_TRUE(ai.CanDonDenWho());
    // The check also leaves the computer's waits in state, so its first listen card can be read
    // afterwards.
    EXPECT_EQ(s.Computer().m_aucListenCard[0], Tile("2z"));
    // Once the user's drawn tile is north, which the computer does not wait on, the answer turns
    // back to false.
    ai.SetUserTakeCard(0, Tile("4z"));
    EXPECT_FALSE(ai.CanDonDenWho());
}

TEST_F(DecisionTest, ChiChoice)
{
    struct Case
    {
        const char* hand;
        const char* claimed;
        int mode;
    };
    const Case cases[] = {
        {"55m 147p 147s 12345z", "5m", 1}, // only the triplet makes a set
        {"55m 147p 147s 12345z", "1p", 0},
        {"34m 9m 19p 19s 12345z 7z", "2m", 4}, // claimed lowest
        {"34m 9m 19p 19s 12345z 7z", "5m", 2}, // claimed highest
        {"46m 9m 19p 19s 12345z 7z", "5m", 3}, // claimed in the middle
        {"3456m 19p 19s 1234z 7z", "5m", 0},   // a run only matches the set already there
        {"23m 9m 19p 19s 12345z 7z", "1m", 4}, // number one: only as the lowest tile
        {"78m 147p 147s 1234z 7z", "9m", 2},   // number nine: only as the highest tile
        {"55z 147m 147p 1234z 9s", "5z", 1},   // honours: only the triplet
        {"45z 147m 147p 1234z 9s", "5z", 0},
    };
    for (const Case& c : cases)
    {
        ai.InitVariable();
        UserHand(c.hand);
        // The claimed tile reaches the AI as a computer discard, the same way the game offers it.
        ComputerDiscards(c.claimed);
        EXPECT_EQ(ai.ChooseChi(), c.mode) << c.hand << " + " << c.claimed;
    }
}

TEST_F(DecisionTest, ClaimAnswers)
{
    struct Case
    {
        const char* hand;
        const char* claimed;
        bool who, pon, chi, gun;
        bool whoOnMySelf, canDo;
        int action;
    };
    // Each row holds the hand, the claimed tile, the who/pon/chi/gun permissions, whether the win
    // is on the user's own draw, whether claims are allowed at all, and the expected action.
    const Case cases[] = {
        {"55m 147p 147s 12345z", "5m", true, false, false, false, false, true, 1},
        {"55m 147p 147s 12345z", "5m", true, true, false, false, true, true, 3},
        {"55m 147p 147s 12345z", "5m", false, true, false, true, false, true, 3}, // pon beats kong
        {"55m 147p 147s 12345z", "1p", false, true, false, true, false, true, 4}, // nothing to pon
        {"34m 9m 19p 19s 12345z 7z", "2m", false, true, false, false, false, true, 2},
        {"55m 147p 147s 12345z", "5m", false, true, false, false, false, false, 0}, // the scripts forbid
        {"55m 147p 147s 12345z", "1p", false, false, false, false, false, true, 0},
    };
    for (const Case& c : cases)
    {
        ai.InitVariable();
        UserHand(c.hand);
        ComputerDiscards(c.claimed);
        // The comma operator sets all four permission flags in one statement.
        s.m_bPlayerCanWho = c.who, s.m_bPlayerCanPon = c.pon, s.m_bPlayerCanChi = c.chi, s.m_bPlayerCanGun = c.gun;
        ai.SetWhoOnMySelf(c.whoOnMySelf);
        ai.SetComputerDesertPlayerCanDo(c.canDo);
        EXPECT_EQ(ai.CountPlayerTakeMJ(), c.action) << c.hand << " + " << c.claimed;
    }
}

TEST_F(DecisionTest, AWaitingOrReadyUserClaimsNothing)
{
    UserHand("55m 147p 147s 12345z");
    ComputerDiscards("5m");
    s.m_bPlayerCanPon = s.m_bPlayerCanGun = true;
    ai.SetComputerDesertPlayerCanDo(true);
    // A nonzero wait count alone makes the answer 0, even with pon and gun allowed.
    s.User().m_ucListenCardPoint = 1;
    EXPECT_EQ(ai.CountPlayerTakeMJ(), 0);
    s.User().m_ucListenCardPoint = 0;
    // The listen flag alone, with the count back at 0, does the same.
    ai.SetUserListenFlag(0, true);
    EXPECT_EQ(ai.CountPlayerTakeMJ(), 0);
}

TEST_F(DecisionTest, ClaimAnswersOfAWindHand)
{
    // No hand is loaded here, so only the discarded tile and the flags decide. A number discard
    // gives 0. An honour gives 4 while gun is allowed, 3 without it, and 1 once a win on the
    // user's own draw is allowed.
    s.m_bWindHand = true;
    ComputerDiscards("5m");
    s.m_bPlayerCanGun = s.m_bPlayerCanPon = true;
    EXPECT_EQ(ai.CountPlayerTakeMJ(), 0);
    ComputerDiscards("1z");
    EXPECT_EQ(ai.CountPlayerTakeMJ(), 4);
    s.m_bPlayerCanGun = false;
    EXPECT_EQ(ai.CountPlayerTakeMJ(), 3);
    s.m_bPlayerCanWho = true;
    ai.SetWhoOnMySelf(true);
    EXPECT_EQ(ai.CountPlayerTakeMJ(), 1);
}

TEST_F(DecisionTest, ChiPartner)
{
    struct Case
    {
        const char* hand;
        const char* claimed;
        int mode;
        int place; // -1: the script's value stays
    };
    const Case cases[] = {
        {"34m 9m 19p 19s 12345z 7z", "5m", 2, 0},
        {"34m 9m 19p 19s 12345z 7z", "2m", 4, 0},
        {"46m 9m 19p 19s 12345z 7z", "5m", 3, 0},
        // no variant recorded: the partner comes from the neighbours held
        {"34m 9m 19p 19s 12345z 7z", "5m", 0, 0},
        {"46m 9m 19p 19s 12345z 7z", "5m", 0, 0},
        {"67m 9m 19p 19s 12345z 7z", "5m", 0, 0},
        // 8m and 9m are not neighbours of 1p
        {"89m 239p 19s 12345z 7z", "1p", 0, 2},
        // a variant left from another discard that would leave the suit
        {"34m 9m 19p 19s 12345z 7z", "2m", 2, -1},
    };
    for (const Case& c : cases)
    {
        ai.InitVariable();
        UserHand(c.hand);
        ComputerDiscards(c.claimed);
        // The mode is written straight into state; 0 stands for no recorded variant.
        s.m_ucChiMode = static_cast<std::uint8_t>(c.mode);
        // Gives the hand entry of the partner tile, or nothing; value_or(-1) turns nothing into -1
        // so it matches the table.
        const auto place = ai.CountPlayerChea();
        EXPECT_EQ(place.value_or(-1), c.place) << c.hand << " + " << c.claimed << " mode " << c.mode;
    }
}

TEST_F(DecisionTest, ChiWithoutUsablePartnersIsNotImplemented)
{
    // Both a number tile with no usable neighbours and an honour must throw.
    for (const char* claimed : {"5m", "3z"})
    {
        ai.InitVariable();
        UserHand("4m 9m 19p 19s 12345z 7z 3z");
        ComputerDiscards(claimed);
        s.m_ucChiMode = 0;
        try
        {
            ai.CountPlayerChea();
            // Reached only if no exception was thrown; ADD_FAILURE marks the case failed without
            // ending the loop.
            ADD_FAILURE() << claimed;
        }
        catch (const Orrin::Exception& e)
        {
            // The whole message, file part included, is compared exactly, so any change to the
            // thrown text breaks this check.
            EXPECT_STREQ(e.what(), "File: src\\AI\\RobotAI.cpp, Line: 982, What: Not implemented");
            EXPECT_EQ(e.GetFunction(), "Drovik::RobotAI::CountPlayerChea");
        }
    }
}

TEST_F(DecisionTest, MoveAfterADraw)
{
    struct Case
    {
        const char* hand;
        const char* drawn;
        bool who, listen, gun, canDo;
        int action;
        int play;
    };
    const Case cases[] = {
        // already waiting: let the drawn tile go
        {"123m 456p 789s 1112z", "9m", false, true, false, false, 3, 13},
        {"123m 456p 789s 1112z", "9m", true, true, false, false, 1, 13},
        // not waiting: the discard choice (9s, worked out in the discard tests)
        {"123456789m 11p 9s 5z", "3z", false, false, false, false, 0, 11},
        {"123456789m 11p 9s 5z", "3z", false, false, true, true, 2, 11},
        {"123456789m 11p 9s 5z", "3z", false, false, true, false, 0, 11},
    };
    for (const Case& c : cases)
    {
        ai.InitVariable();
        UserHand(c.hand, c.drawn);
        // The comma operator sets the three permission flags together.
        s.m_bPlayerCanWho = c.who, s.m_bPlayerCanListen = c.listen, s.m_bPlayerCanGun = c.gun;
        ai.SetComputerDesertPlayerCanDo(c.canDo);
        // The answer pairs an action code with the hand entry to play. Entry 13 is the drawn tile.
        const DrawAnswer answer = ai.CountPlayerDesert1MJ();
        EXPECT_EQ(answer.iPlayerAction, c.action) << c.hand;
        EXPECT_EQ(answer.play, c.play) << c.hand;
    }
}

TEST_F(DecisionTest, MoveAfterADrawOfAReadyUser)
{
    ai.SetUserHandCard(1, Hand("123m 456p 789s 1112z"));
    UserHand("1357m 2468p 1357s 1z", "2z");
    ai.SetUserListenFlag(0, true);
    DrawAnswer answer = ai.CountPlayerDesert1MJ();
    EXPECT_EQ(answer.iPlayerAction, 4); // the drawn south is the computer's wait
    EXPECT_EQ(answer.play, 13);
    s.m_bPlayerCanWho = true;
    // Allowing a win turns the same draw into action 1.
    EXPECT_EQ(ai.CountPlayerDesert1MJ().iPlayerAction, 1);
    s.m_bPlayerCanWho = false;
    s.User().m_ucSeaCardPoint = 20; // the wall is done
    EXPECT_EQ(ai.CountPlayerDesert1MJ().iPlayerAction, 0);
}

TEST_F(DecisionTest, MoveAfterADrawInAWindHand)
{
    // The eight wind tiles make CountPlayerDesert1MJ set m_bWindHand as a side effect. The lone
    // 9p, at entry 2, is played.
    UserHand("111z 222z 33z 44z 56m 9p", "7z");
    const DrawAnswer answer = ai.CountPlayerDesert1MJ();
    EXPECT_TRUE(s.m_bWindHand);
    EXPECT_EQ(answer.iPlayerAction, 0);
    EXPECT_EQ(answer.play, 2);
}

TEST_F(DecisionTest, DiscardAfterAClaimNeverNamesTheDrawnEntry)
{
    UserHand("123m 456m 789p 234s 4z", "4z");
    // For the same hand, ChooseDiscard names the drawn entry 13. CountPlayerDesert2MJ gives the
    // north held at entry 12 instead.
    EXPECT_EQ(ai.ChooseDiscard(), 13);
    EXPECT_EQ(ai.CountPlayerDesert2MJ(), 12);
}

TEST_F(DecisionTest, WinDialogueNumber)
{
    // One take card gives 2, and a take card for player 1 too gives 3. A win on the user's own
    // draw gives 0, unless the wind-hand flag is set, which gives 3 again. Take side 2 gives no
    // number at all.
    ai.SetUserTakeCard(0, Tile("1m"));
    EXPECT_EQ(ai.CountPlayerCanWhoPro(), 2);
    ai.SetUserTakeCard(1, Tile("1m"));
    EXPECT_EQ(ai.CountPlayerCanWhoPro(), 3);
    ai.SetWhoOnMySelf(true);
    EXPECT_EQ(ai.CountPlayerCanWhoPro(), 0);
    s.m_bWindHand = true;
    EXPECT_EQ(ai.CountPlayerCanWhoPro(), 3);
    s.m_iTakeSide = 2;
    EXPECT_EQ(ai.CountPlayerCanWhoPro(), std::nullopt);
}

TEST_F(DecisionTest, QuadPosition)
{
    struct Case
    {
        const char* hand;
        const char* drawn;
        const char* meld;
        int side;
        int place;
    };
    // Each row holds the hand, the drawn tile, an optional meld, the take side, and the expected
    // quad entry, with -1 for none.
    const Case cases[] = {
        {"11m 3333m 9s", "", "", 0, 2},
        {"333m 9s", "3m", "", 0, 0},
        {"123m 9s", "7p", "pon 7p", 0, 13}, // the drawn tile extends the triplet
        {"123m 7p 9s", "", "pon 7p", 0, 3},
        {"123m 9s", "", "", 0, -1},
    };
    for (const Case& c : cases)
    {
        ai.InitVariable();
        UserHand(c.hand, c.drawn);
        if (*c.meld)
            s.User().m_aucOpenCard[0] = Meld(c.meld), s.User().m_ucOpenCardPoint = 1;
        s.m_iTakeSide = c.side;
        EXPECT_EQ(ai.CountPlayerGun().value_or(-1), c.place) << c.hand << " + " << c.drawn;
    }

    ai.InitVariable();
    UserHand("1m 333m");
    ComputerDiscards("3m");
    // A claimed 3m with three 3m held at entries 1 to 3 gives entry 1.
    s.m_iTakeSide = 1;
    EXPECT_EQ(ai.CountPlayerGun(), 1);

    ai.InitVariable();
    UserHand("123m 456p 789s 1112z", "9m");
    ai.SetUserListenFlag(0, true);
    // Once the user is ready, the answer is the drawn entry 13.
    EXPECT_EQ(ai.CountPlayerGun(), 13);

    ai.InitVariable();
    UserHand("123m 4444z");
    s.m_bWindHand = true;
    // In a wind hand, the four north at entries 3 to 6 give entry 3.
    EXPECT_EQ(ai.CountPlayerGun(), 3);
}

TEST_F(DecisionTest, ForcedDiscardChoice)
{
    // waiting on south, every kind allowed after InitVariable
    UserHand("123m 456p 789s 1112z");
    // With every kind allowed, the answer is the waited south.
    EXPECT_EQ(ai.CountPlayerSoCard(), Tile("2z"));

    // only 2p (position 4) allowed: draws 5, 5 again (taken: the first free position, 0), 4
    ai.InitVariable();
    UserHand("1357m 2468p 1357s 1z");
    // Clearing the allowed table and setting one kind limits the answer to 2p.
    s.m_aucCanSoCard.fill(0);
    s.m_aucCanSoCard[KindOf(Tile("2p"))] = 1;
    random.values = {5, 19, 4};
    random.asked.clear();
    EXPECT_EQ(ai.CountPlayerSoCard(), Tile("2p"));
    ASSERT_EQ(random.asked.size(), 3u);
    // The first draw asks over the full 32-bit range.
    EXPECT_EQ(random.asked[0], std::make_pair(0u, 0xFFFFFFFFu));

    // nothing allowed in the hand: the lowest allowed kind after 14 draws
    s.m_aucCanSoCard.fill(0);
    s.m_aucCanSoCard[KindOf(Tile("7z"))] = 1;
    s.m_aucCanSoCard[KindOf(Tile("9s"))] = 1;
    random.asked.clear();
    EXPECT_EQ(ai.CountPlayerSoCard(), Tile("9s"));
    EXPECT_EQ(random.asked.size(), 14u);

    s.m_aucCanSoCard.fill(0);
    // With no kind allowed, there is no tile to give.
    EXPECT_EQ(ai.CountPlayerSoCard(), std::nullopt);
}

TEST_F(DecisionTest, ForcedDiscardChoiceInAWindHand)
{
    UserHand("1357m 2468p 1357s 1z");
    s.m_bWindHand = true;
    s.m_aucCanSoCard.fill(0);
    for (const char* t : {"1z", "2z", "7z"})
        s.m_aucCanSoCard[KindOf(Tile(t))] = 1;
    random.values = {99}; // below 100: dragons count
    EXPECT_EQ(ai.CountPlayerSoCard(), Tile("7z"));
    random.values = {100};
    EXPECT_EQ(ai.CountPlayerSoCard(), Tile("2z"));
    // In a wind hand the draw asks over 0 to 699.
    EXPECT_EQ(random.asked.back(), std::make_pair(0u, 699u));
    s.m_aucCanSoCard[KindOf(Tile("3p"))] = 1;
    s.m_aucCanSoCard[KindOf(Tile("1m"))] = 1;
    // The queue is empty again, so the draw is 0; with number kinds now allowed, the last of them,
    // 3p, is the answer.
    EXPECT_EQ(ai.CountPlayerSoCard(), Tile("3p")); // the last allowed number kind
}

TEST_F(DecisionTest, SmallAnswers)
{
    UserHand("123m", "2m");
    // Only the drawn 2m, a kind already held, gives 1; a drawn 5m or no drawn tile gives 0.
    EXPECT_EQ(ai.CountPlayerListenGun(), 1);
    UserHand("123m", "5m");
    EXPECT_EQ(ai.CountPlayerListenGun(), 0);
    UserHand("123m");
    EXPECT_EQ(ai.CountPlayerListenGun(), 0);

    // Three cards are marked as last-chance cards, then three scripted draws feed
    // CountLastChancePro.
    for (std::uint8_t n : {0, 1, 2})
        ai.SetLastChanceOverCard(n);
    random.values = {10, 21, 37};
    EXPECT_EQ(ai.CountLastChancePro(), 7);

    UserHand("333m 45p");
    EXPECT_TRUE(ai.PlayerCanOnGun(Tile("3m")));
    EXPECT_FALSE(ai.PlayerCanOnGun(Tile("4p")));
    // kNoTile is refused here, as is the byte 0x37 below.
    EXPECT_FALSE(ai.PlayerCanOnGun(kNoTile));
    UserHand("7777p 1m");
    EXPECT_TRUE(ai.PlayerCanOnGun(Tile("4p")));
    EXPECT_FALSE(ai.PlayerCanOnGun(0x37));

    // PlayerCanPonGun looks at the exposed melds: a pon of the same kind allows it, and a kan of
    // that kind does not.
    s.User().m_aucOpenCard[0] = Meld("pon 7p");
    EXPECT_TRUE(ai.PlayerCanPonGun(Tile("7p")));
    EXPECT_FALSE(ai.PlayerCanPonGun(Tile("8p")));
    EXPECT_FALSE(ai.PlayerCanPonGun(kNoTile));
    s.User().m_aucOpenCard[0] = Meld("kan 7p");
    EXPECT_FALSE(ai.PlayerCanPonGun(Tile("7p")));
}

TEST_F(DecisionTest, HonourWait)
{
    struct Case
    {
        const char* hand;
        const char* waits;
        bool honour;
    };
    const Case cases[] = {
        {"123m 456p 789s 1112z", "2z", true},
        {"123m 456p 789s 1115m", "5m", true},  // one tile of a lone wait
        {"123m 456p 789s 1155m", "5m", false}, // two tiles of it
        {"11123m 456p 789s 55z", "14m 5z", false},
        {"123m 456p 789s 1z 5m", "", false},
    };
    for (const Case& c : cases)
    {
        ai.InitVariable();
        UserHand(c.hand);
        const auto waits = Tiles(c.waits);
        // The waits are copied straight into the listen array, with the count set to match,
        // without going through ComputeWaits.
        std::copy(waits.begin(), waits.end(), s.User().m_aucListenCard.begin());
        s.User().m_ucListenCardPoint = static_cast<std::uint8_t>(waits.size());
        EXPECT_EQ(ai.HasHonourWait(), c.honour) << c.hand;
    }
}

TEST_F(DecisionTest, AStrayByteIsTracedAndCompletesNothing)
{
    // Collects the trace lines emitted while it lives, so the warnings from the two bad bytes can
    // be searched.
    TestSupport::TraceCapture capture;
    UserHand("123m 456p 789s 1112z");
    // Each byte outside the tile table gives false and logs an overflow warning from Normalize.
    EXPECT_FALSE(ai.CompletesHand(0x37, false, false));
    EXPECT_FALSE(ai.CompletesHand(0x09, false, false));
    std::string traced;
    for (const auto& line : capture.Lines())
        if (line.level == Orrin::Trace::LevelWarning)
            traced.append(line.text).append("\n");
    EXPECT_NE(traced.find("[Drovik::RobotAI::Normalize] Overflow. card=0x37"), std::string::npos) << traced;
    EXPECT_NE(traced.find("card=0x09"), std::string::npos) << traced;
    // After the bad bytes, the real wait still completes the hand.
    EXPECT_TRUE(ai.CompletesHand(Tile("2z"), false, false));
}
}
