/*
 * Exercises the RobotAI calls that change a RobotState, building hands and melds with the Hand,
 * Tile and Meld notation helpers. A fresh fixture per test gives a robot whose random source
 * always returns the low bound, so every choice it makes repeats from run to run. User moves go
 * through the Set calls and computer moves through the Count calls, and the tests then read the
 * hand, discard, meld and flag arrays straight from the shared state. Several tests check that a
 * refused call throws Orrin::Exception and leaves that state unchanged.
 */
#include "HandNotation.h"

#include <Drovik/RobotAI.h>
#include <Orrin/Exception.h>

#include <gtest/gtest.h>

using namespace Drovik;
using Drovik::Test::Hand;
using Drovik::Test::Meld;
using Drovik::Test::Tile;

namespace
{
// The robot's random source, pinned: it ignores the upper bound and always yields the lower one,
// so a pick among equals is always the first.
RobotAI::RandomRange FixedRandom()
{
    return [](std::uint32_t low, std::uint32_t) { return low; };
}

class RobotStateTest : public testing::Test
{
protected:
    // Each test gets its own robot, since gtest builds a new fixture for every test.
    RobotAI ai{FixedRandom()};
    // Declared after ai, so it binds to a constructed robot; tests read the robot's changes
    // through it and also write into the state directly.
    RobotState& s = ai.State();

    // Sends each tile through the computer's own discard path, so the user has a discard to claim
    // afterwards.
    void ComputerDiscards(const char* tiles)
    {
        for (std::uint8_t t : Drovik::Test::Tiles(tiles))
            ai.CountComputerDesertMJ(t);
    }
    // Appends to the user's discard row and count without touching the user's hand, giving the
    // computer a tile to claim.
    void UserDiscards(const char* tiles)
    {
        for (std::uint8_t t : Drovik::Test::Tiles(tiles))
            s.User().m_aucSeaCard[s.User().m_ucSeaCardPoint++] = t;
    }
};

TEST_F(RobotStateTest, StartsEmptyAndInitVariableKeepsTheScriptModes)
{
    EXPECT_EQ(s.User().m_aucHandCard, Hand(""));
    EXPECT_EQ(s.m_aucCanSoCard[0], kNoTile);
    ai.SetWhoOnMySelf(true);
    ai.SetComputerDesertPlayerCanDo(true);
    ai.SetDolaCard(Tile("5p"));
    // Side 1 is the computer, as the check on the computer's listen flag after InitVariable shows.
    ai.SetUserListenFlag(1, true);
    ai.InitVariable();
    EXPECT_TRUE(s.m_bWhoOnMySelf);
    EXPECT_TRUE(s.m_bComputerDesertPlayerCanDo);
    EXPECT_EQ(s.m_ucDolaCardPoint, 0);
    EXPECT_EQ(s.m_aucDolaCard[0], kNoTile);
    EXPECT_FALSE(s.Computer().m_bListenFlag);
}

TEST_F(RobotStateTest, HandsAreSortedWithTheDrawnTileApart)
{
    auto tiles = Hand("");
    // Only slots 0, 1 and 5 of the thirteen hold tiles; slot 13 is the drawn tile.
    tiles[0] = Tile("9s"), tiles[1] = Tile("1m"), tiles[5] = Tile("5z"), tiles[13] = Tile("2m");
    ai.SetUserHandCard(0, tiles);
    // The thirteen are packed and sorted by suit, m before s before z, while the drawn 2m stays in
    // slot 13 instead of being sorted in.
    EXPECT_EQ(s.User().m_aucHandCard, Hand("1m 9s 5z", "2m"));
    EXPECT_EQ(ai.GetPlayerHandCard(13), Tile("2m"));
}

TEST_F(RobotStateTest, TheComputersDrawIsKnownOnlyOnceTheUserIsReady)
{
    // Before the user has declared ready, the computer's draw only records which side took a tile;
    // the tile itself stays unknown.
    ai.SetUserTakeCard(1, Tile("3p"));
    EXPECT_EQ(s.Computer().m_aucHandCard[13], kNoTile);
    EXPECT_EQ(s.m_iTakeSide, 1);
    ai.SetUserListenFlag(0, true);
    // Once the user is ready, the same call writes the tile into the computer's slot 13.
    ai.SetUserTakeCard(1, Tile("3p"));
    EXPECT_EQ(s.Computer().m_aucHandCard[13], Tile("3p"));
    ai.SetUserTakeCard(0, Tile("4p"));
    EXPECT_EQ(s.User().m_aucHandCard[13], Tile("4p"));
    EXPECT_EQ(s.m_iTakeSide, 0);
}

TEST_F(RobotStateTest, UserDiscards)
{
    ai.SetUserHandCard(0, Hand("123m 456p 789s 1112z", "9m"));
    // Discarding position 0 (1m) after a draw also moves the drawn 9m into the sorted hand, as the
    // expected hand shows.
    ai.SetPlayerDesert1MJ(0);
    EXPECT_EQ(s.User().m_aucHandCard, Hand("23m 9m 456p 789s 1112z"));
    EXPECT_EQ(s.User().m_ucSeaCardPoint, 1);
    EXPECT_EQ(s.User().m_aucSeaCard[0], Tile("1m"));
    // No tile is drawn here, so position 3 of the new hand (2m, 3m, 9m, 4p) is 4p.
    ai.SetPlayerDesert2MJ(3);
    EXPECT_EQ(s.User().m_aucHandCard, Hand("23m 9m 56p 789s 1112z"));
    EXPECT_EQ(s.User().m_aucSeaCard[1], Tile("4p"));
}

TEST_F(RobotStateTest, ChiClaims)
{
    struct Case
    {
        const char* hand;
        int position;
        const char* claimed;
        const char* handAfter;
        int meld; // code, or -1 for none
    };
    // Hand positions count in the sorted hand: in "45m 9p", position 0 is 4m and position 2 is 9p.
    const Case cases[] = {
        {"45m 9p", 0, "3m", "9p", 0x02},       // claimed lowest
        {"46m 9p", 0, "5m", "9p", 0x03},       // claimed in the middle
        {"45m 9p", 0, "6m", "9p", 0x03},       // claimed highest
        {"45m 9p", 2, "3m", "45m 9p", -1},     // does not fit: no meld
        {"9m 1p 9p", 0, "8m", "9m 1p 9p", -1}, // 8m-9m-? would leave the suit
        {"12z 9p", 1, "3z", "12z 9p", -1},     // honours make no runs
    };
    for (const Case& c : cases)
    {
        // Each case starts from reset state, since the claims of the case before it would still be
        // in the arrays.
        ai.InitVariable();
        ai.SetUserHandCard(0, Hand(c.hand));
        ComputerDiscards(c.claimed);
        ai.SetPlayerAction(0, c.position);
        EXPECT_EQ(s.User().m_aucHandCard, Hand(c.handAfter)) << c.hand << " + " << c.claimed;
        // Even when no meld forms, the computer's discard is taken off its row and the claimed
        // tile is recorded in the user's claim row.
        EXPECT_EQ(s.Computer().m_ucSeaCardPoint, 0) << c.hand;
        EXPECT_EQ(s.Computer().m_aucSeaCard[0], kNoTile);
        EXPECT_EQ(s.User().m_aucCheaCard[0], Tile(c.claimed)) << c.hand;
        EXPECT_EQ(s.User().m_ucOpenCardPoint, c.meld < 0 ? 0 : 1) << c.hand;
        EXPECT_EQ(s.User().m_aucOpenCard[0], c.meld < 0 ? kNoTile : c.meld) << c.hand;
    }
}

TEST_F(RobotStateTest, PonAndQuadClaims)
{
    ai.SetUserHandCard(0, Hand("55z 123m 7p"));
    ComputerDiscards("5z");
    // Action 1 at position 0 claims the computer's 5z as a pon with the pair at the front of the
    // sorted hand.
    ai.SetPlayerAction(1, 0);
    EXPECT_EQ(s.User().m_aucHandCard, Hand("123m 7p"));
    EXPECT_EQ(s.User().m_aucOpenCard[0], Meld("pon 5z"));

    // the fourth tile drawn later extends the triplet
    ai.SetUserTakeCard(0, Tile("5z"));
    // Position 13 is the drawn slot, so the new 5z joins the open triplet in place and the hand
    // keeps only 123m 7p.
    ai.SetPlayerAction(2, 13);
    EXPECT_EQ(s.User().m_aucOpenCard[0], Meld("kan 5z"));
    EXPECT_EQ(s.User().m_aucHandCard, Hand("123m 7p"));

    // three in the hand and the computer's discard
    ai.SetUserHandCard(0, Hand("777p 123m"));
    ComputerDiscards("7p");
    // The sorted hand is 123m 777p, so position 3 is the first 7p; the kan takes the discard and
    // leaves the computer's row empty.
    ai.SetPlayerAction(2, 3);
    EXPECT_EQ(s.User().m_aucOpenCard[1], Meld("kan 7p"));
    EXPECT_EQ(s.User().m_aucHandCard, Hand("123m"));
    EXPECT_EQ(s.Computer().m_ucSeaCardPoint, 0);

    // four in the hand: a concealed quad; the drawn tile takes the freed place
    ai.SetUserHandCard(0, Hand("1111m 9s", "3s"));
    // Position 2 is a 1m; with four of them in hand the quad is concealed, and the drawn 3s sorts
    // into the hand ahead of 9s.
    ai.SetPlayerAction(2, 2);
    EXPECT_EQ(s.User().m_aucOpenCard[2], Meld("ankan 1m"));
    EXPECT_EQ(s.User().m_aucHandCard, Hand("3s 9s"));
    EXPECT_EQ(s.User().m_ucOpenCardPoint, 3);
}

TEST_F(RobotStateTest, AQuadOfTwoTilesIsNotImplementedAndChangesNothing)
{
    ai.SetUserHandCard(0, Hand("11m 9s", "3s"));
    // A full copy of the state, to compare the user's hand after the throw.
    const RobotState before = s;
    try
    {
        ai.SetPlayerAction(2, 0);
        FAIL() << "no exception";
    }
    catch (const Orrin::Exception& e)
    {
        // Both the message text and the function name are pinned, so a change to either breaks
        // this test.
        EXPECT_STREQ(e.what(), "File: src\\AI\\RobotAI.cpp, Line: 698, What: Not implemented");
        EXPECT_EQ(e.GetFunction(), "Drovik::RobotAI::SetPlayerAction");
    }
    EXPECT_EQ(s.User().m_aucHandCard, before.User().m_aucHandCard);
    EXPECT_EQ(s.User().m_ucOpenCardPoint, 0);
}

TEST_F(RobotStateTest, ClaimsWithoutADiscardChangeNothing)
{
    ai.SetUserHandCard(0, Hand("55z 123m"));
    // The computer has discarded nothing, so neither the pon nor the chi finds a tile to take and
    // nothing moves.
    ai.SetPlayerAction(1, 0);
    ai.SetPlayerAction(0, 2);
    EXPECT_EQ(s.User().m_aucHandCard, Hand("55z 123m"));
    EXPECT_EQ(s.User().m_ucOpenCardPoint, 0);
    EXPECT_EQ(s.Computer().m_ucSeaCardPoint, 0);
    // With an empty user row the computer's pon is still recorded as an open meld, and the user's
    // row count stays at 0.
    ai.CountComputerPonMJ({Tile("7s"), 0, kNoTile, kNoTile});
    EXPECT_EQ(s.User().m_ucSeaCardPoint, 0);
    EXPECT_EQ(s.Computer().m_aucOpenCard[0], Meld("pon 7s"));
}

TEST_F(RobotStateTest, ComputerMoves)
{
    // Makes the computer's hand known, so its tiles and draws are written into the state.
    ai.SetUserListenFlag(0, true);
    ai.SetUserHandCard(1, Hand("3445m 77p 111z 9s", "8s"));
    // Discarding 9s also brings the drawn 8s into the sorted hand.
    ai.CountComputerDesertMJ(Tile("9s"));
    EXPECT_EQ(s.Computer().m_aucHandCard, Hand("3445m 77p 8s 111z"));
    EXPECT_EQ(s.Computer().m_aucSeaCard[0], Tile("9s"));

    UserDiscards("4m");
    // The computer gives up 3m and 5m and takes the user's 4m; the open slot holds the 3m tile
    // value and the claim row the taken 4m.
    ai.CountComputerCheaMJ({Tile("3m"), 0, kNoTile, kNoTile});
    EXPECT_EQ(s.Computer().m_aucHandCard, Hand("44m 77p 8s 111z"));
    EXPECT_EQ(s.Computer().m_aucOpenCard[0], Tile("3m"));
    EXPECT_EQ(s.Computer().m_aucCheaCard[0], Tile("4m"));
    EXPECT_EQ(s.User().m_ucSeaCardPoint, 0);

    UserDiscards("7p");
    ai.CountComputerPonMJ({Tile("7p"), 0, kNoTile, kNoTile});
    EXPECT_EQ(s.Computer().m_aucHandCard, Hand("44m 8s 111z"));
    EXPECT_EQ(s.Computer().m_aucOpenCard[1], Meld("pon 7p"));

    // extends its triplet, turns up a dora and draws a replacement
    s.Computer().m_aucHandCard[13] = Tile("7p");
    // The second field is 1 here, against the existing triplet, and 0 for the concealed quad
    // below; the third field lands in the drawn slot and the fourth in the dora list.
    ai.CountComputerGunMJ({Tile("7p"), 1, Tile("2s"), Tile("6m")});
    EXPECT_EQ(s.Computer().m_aucOpenCard[1], Meld("kan 7p"));
    EXPECT_EQ(s.Computer().m_aucHandCard, Hand("44m 8s 111z", "2s"));
    EXPECT_EQ(s.m_aucDolaCard[0], Tile("6m"));

    // four of a kind in the hand: a concealed quad
    s.Computer().m_aucHandCard[13] = Tile("1z");
    ai.CountComputerGunMJ({Tile("1z"), 0, Tile("3s"), Tile("7m")});
    EXPECT_EQ(s.Computer().m_aucOpenCard[2], Meld("ankan 1z"));
    EXPECT_EQ(s.Computer().m_aucHandCard, Hand("44m 8s", "3s"));
    // Two quads turned up two dora tiles: 6m and then 7m.
    EXPECT_EQ(s.m_ucDolaCardPoint, 2);
}

TEST_F(RobotStateTest, ClaimFlagsFromTheScripts)
{
    // Three of the four flags set who, chi and kong; pon and ready stay false.
    ai.SetPlayerCanDoWithDesertAndChangeStep(1, {1, 1, 0, 1});
    EXPECT_TRUE(s.m_bPlayerCanWho && s.m_bPlayerCanChi && s.m_bPlayerCanGun);
    EXPECT_FALSE(s.m_bPlayerCanPon || s.m_bPlayerCanListen);
    // The user's discard leaves the who flag as the computer's discard set it.
    ai.SetPlayerCanDoWithDesertAndChangeStep(0, {0, 0, 0, 0}); // only the computer's discard
    EXPECT_TRUE(s.m_bPlayerCanWho);

    ai.SetPlayerCanDoWithTakeAndChangeStep(0, {kNoTile, 0, 1, 1, 0});
    EXPECT_FALSE(s.m_bPlayerCanChi || s.m_bPlayerCanWho);
    EXPECT_TRUE(s.m_bPlayerCanListen && s.m_bPlayerCanGun);
    // With the user ready, the same input no longer sets the kong flag.
    ai.SetUserListenFlag(0, true); // a ready user's kong comes from "ucIfListenGun"
    ai.SetPlayerCanDoWithTakeAndChangeStep(0, {kNoTile, 0, 1, 1, 0});
    EXPECT_FALSE(s.m_bPlayerCanGun);
    // On the computer's draw the who flag stays false even with every input set.
    ai.SetPlayerCanDoWithTakeAndChangeStep(1, {kNoTile, 1, 1, 1, 1});
    EXPECT_FALSE(s.m_bPlayerCanWho);
}

TEST_F(RobotStateTest, ListenState)
{
    ListenStateRecord record;
    record.UserListenMJ.fill(kNoTile);
    record.UserListenMJ[0] = Tile("3m"), record.UserListenMJ[1] = Tile("6m");
    record.CompPlay = Hand("1z 123p", "9s");
    record.CompOpen = {Meld("pon 5z"), kNoTile, kNoTile, kNoTile};
    record.CompChea = {kNoTile, kNoTile, kNoTile, kNoTile};
    // With IfStillListen at 0 neither the flag nor the wait count changes, as the two checks below
    // show.
    ai.SetPlayerListenCard(record); // not still listening: only the count
    EXPECT_FALSE(s.User().m_bListenFlag);
    EXPECT_EQ(s.User().m_ucListenCardPoint, 0);
    record.IfStillListen = 1;
    ai.SetPlayerListenCard(record);
    EXPECT_TRUE(s.User().m_bListenFlag);
    EXPECT_EQ(s.User().m_ucListenCardPoint, 2);
    // The computer's tiles are sorted, 1z after 123p, and the 9s given as drawn does not appear in
    // the expected hand.
    EXPECT_EQ(s.Computer().m_aucHandCard, Hand("123p 1z"));
    EXPECT_EQ(s.Computer().m_aucOpenCard[0], Meld("pon 5z"));
}

TEST_F(RobotStateTest, SidesExchangePlaces)
{
    // the user has drawn, so the drawn tile stays with the user's seat
    ai.SetUserHandCard(0, Hand("123m", "2m"));
    UserDiscards("9p");
    DondenRecord record;
    record.play = {Tile("7s"), Tile("5s"), Tile("6s"), kNoTile, kNoTile, kNoTile, kNoTile, kNoTile, kNoTile, kNoTile,
        kNoTile, kNoTile, kNoTile};
    record.open = {Meld("chi 1p"), kNoTile, kNoTile, kNoTile};
    record.chea = {Tile("2p"), kNoTile, kNoTile, kNoTile};
    record.ucCanWho = 1;
    // The exchange keeps the user's drawn 2m, takes play and melds from the record, moves the
    // user's 9p to the computer's row and copies ucCanWho into the who flag.
    ai.CountPlayerDonden(record);
    EXPECT_EQ(s.User().m_aucHandCard, Hand("567s", "2m"));
    EXPECT_EQ(s.User().m_aucOpenCard[0], Meld("chi 1p"));
    EXPECT_EQ(s.Computer().m_aucSeaCard[0], Tile("9p"));
    // the user has not declared ready, so the other hand is unknown
    EXPECT_EQ(s.Computer().m_aucHandCard, Hand(""));
    EXPECT_TRUE(s.m_bPlayerCanWho);
    // Index 5 of GetUserCard resolves to the computer's record after the exchange.
    EXPECT_EQ(&ai.GetUserCard(5), &s.Computer());
}

TEST_F(RobotStateTest, BadCountsAndPositionsRaiseAndChangeNothing)
{
    ai.SetUserHandCard(0, Hand("123m 456p 789s 1112z", "9m"));
    // Nine dora tiles and three last-chance tiles are recorded first, so the next one of each is
    // refused.
    for (int i = 0; i < 9; ++i)
        ai.SetDolaCard(Tile("1m"));
    for (int i = 0; i < 3; ++i)
        ai.SetLastChanceOverCard(static_cast<std::uint8_t>(i));
    const RobotState before = s;
    auto same = [&] {
        EXPECT_EQ(s.User().m_aucHandCard, before.User().m_aucHandCard);
        EXPECT_EQ(s.User().m_ucSeaCardPoint, before.User().m_ucSeaCardPoint);
        EXPECT_EQ(s.m_ucDolaCardPoint, 9);
        EXPECT_EQ(s.m_ucLastChanceOverPoint, 3);
        EXPECT_EQ(s.User().m_ucOpenCardPoint, before.User().m_ucOpenCardPoint);
    };
    // Each call below goes past a count or outside a position, side or index range, and must throw
    // before changing anything.
    EXPECT_THROW(ai.SetDolaCard(Tile("2m")), Orrin::Exception);
    EXPECT_THROW(ai.SetLastChanceOverCard(4), Orrin::Exception);
    EXPECT_THROW(ai.SetUserHandCard(2, Hand("")), Orrin::Exception);
    EXPECT_THROW(ai.SetUserTakeCard(-1, Tile("1m")), Orrin::Exception);
    EXPECT_THROW(ai.SetPlayerDesert1MJ(14), Orrin::Exception);
    EXPECT_THROW(ai.SetPlayerDesert2MJ(-1), Orrin::Exception);
    EXPECT_THROW(ai.GetPlayerHandCard(14), Orrin::Exception);
    EXPECT_THROW(ai.SetPlayerAction(1, 20), Orrin::Exception);
    EXPECT_THROW(ai.ComputeWaits(3), Orrin::Exception);
    same();

    // A full-looking discard count makes a discard throw; the count is set back so later checks
    // start clean.
    s.User().m_ucSeaCardPoint = 20;
    EXPECT_THROW(ai.SetPlayerDesert1MJ(0), Orrin::Exception);
    s.User().m_ucSeaCardPoint = 0;

    // With four open melds a fifth claim throws, yet the computer's discard stays in its row,
    // count 1.
    s.User().m_ucOpenCardPoint = 4;
    ComputerDiscards("1z");
    EXPECT_THROW(ai.SetPlayerAction(1, 9), Orrin::Exception);
    EXPECT_EQ(s.Computer().m_ucSeaCardPoint, 1);
    s.User().m_ucOpenCardPoint = 0;

    // a kong of a triplet the computer does not have
    EXPECT_THROW(ai.CountComputerGunMJ({Tile("7p"), 1, Tile("2s"), Tile("6m")}), Orrin::Exception);
    // a run cannot start at 8m
    EXPECT_THROW(ai.CountComputerCheaMJ({Tile("8m"), 0, kNoTile, kNoTile}), Orrin::Exception);
    same();
}
}
