#include "HandNotation.h"

#include <Drovik/RobotAI.h>

#include <gtest/gtest.h>

using namespace Drovik;
using Drovik::Test::Hand;
using Drovik::Test::Tile;
using Drovik::Test::Tiles;

namespace
{
struct DiscardCase
{
    const char* name;
    const char* hand;
    const char* drawn;
    int position;
};

void PrintTo(const DiscardCase& c, std::ostream* os)
{
    *os << c.hand << " + " << c.drawn;
}

class DiscardChoiceTest : public testing::TestWithParam<DiscardCase>
{
protected:
    RobotAI ai{[](std::uint32_t low, std::uint32_t) { return low; }};
};

TEST_P(DiscardChoiceTest, ChoosesThePositionWorkedOutByHand)
{
    const DiscardCase& c = GetParam();
    ai.SetUserHandCard(0, Hand(c.hand, c.drawn));
    EXPECT_EQ(ai.ChooseDiscard(), c.position) << c.hand << " + " << c.drawn;
}

// Scores as the rules give them (A/B lists per suit, bonuses per copy):
INSTANTIATE_TEST_SUITE_P(
    Hands, DiscardChoiceTest,
    testing::Values(
        // m: 123 456 789 (603); the lone pair 1p (100) makes dots the chosen suit. Characters
        // gain +200 (mixed), +300 (pure one-suit) and +400 (nine gates) a copy, the honours +200:
        // 9s (single, 3) is lowest.
        DiscardCase{"Bonuses", "123456789m 11p 9s 5z", "3z", 11},
        // The north pair is the chosen suit's lone pair (100), every run scores 200 or more: the
        // first north candidate wins, and its kind is the drawn tile's, so 13 even though a north
        // sits in entry 12.
        DiscardCase{"DrawnKindFirst", "123m 456m 789p 234s 4z", "4z", 13},
        // Pairs in 1m and 5p give equal gains (78): characters are chosen, 1m keeps 100, 5p
        // scores 22 and goes.
        DiscardCase{"PairOfTheOtherSuit", "11m 789m 55p 123s 456s", "", 5},
        // 9m and 9s are lone singles (3 each): the lower suit's goes.
        DiscardCase{"EqualScoresLowerSuit", "9m 123p 456p 789p 55z 9s", "", 0},
        // Honours split as triplet, pair and singles; the west single (1) goes.
        DiscardCase{"Honours", "123m 456p 111z 22z 3z 4z", "", 11},
        // Six pairs: the first single kind (east) gets +500, so red, the drawn tile, goes.
        DiscardCase{"SixPairs", "11m 55m 22p 88p 33s 66s 1z", "7z", 13}),
    [](const testing::TestParamInfo<DiscardCase>& info) { return info.param.name; });

TEST(DiscardChoice, HonoursAreSplitIntoTripletsPairsAndSinglesOnly)
{
    RobotAI ai;
    ai.SetUserHandCard(0, Hand("123m 456p 111z 22z 3z 4z"));
    ai.ChooseDiscard();
    const auto& merged = ai.Discards().Merged();
    // 123m, 456p, then the honours with the lone pair kept at 100
    EXPECT_EQ(merged[2].kind, 27);
    EXPECT_EQ(merged[2].code, DiscardChooser::kTriplet);
    EXPECT_EQ(merged[3].kind, 28);
    EXPECT_EQ(merged[3].code, DiscardChooser::kPair);
    EXPECT_EQ(merged[3].score, 100);
    EXPECT_EQ(merged[4].code, DiscardChooser::kSingle);
    EXPECT_EQ(merged[5].code, DiscardChooser::kSingle);
    EXPECT_EQ(merged[6].kind, 65535);
}

TEST(DiscardChoice, EightWindTilesMakeAWindHand)
{
    RobotAI ai;
    ai.SetUserHandCard(0, Hand("111z 222z 33z 44z 56m 9p", "7z"));
    // winds +500 a copy; 9p, a lone single (3), is lowest
    EXPECT_EQ(ai.ChooseDiscard(), 2);
    EXPECT_TRUE(ai.State().m_bWindHand);
    ai.SetUserListenFlag(0, true);
    ai.ChooseDiscard();
    EXPECT_FALSE(ai.State().m_bWindHand);
}

TEST(DiscardChoice, TilesSeenMoreOftenThanFourDoNotLeaveTheTables)
{
    RobotAI ai;
    ai.SetUserHandCard(0, Hand("46p 123m 456m 789s 11z"));
    // 5p: three computer discards and two dora, five sightings of a four-tile kind
    for (std::uint8_t t : Tiles("555p"))
        ai.CountComputerDesertMJ(t);
    ai.SetDolaCard(Tile("5p"));
    ai.SetDolaCard(Tile("5p"));
    // 4p-6p scores T[0] + 3 + 2 = 5, the lowest
    EXPECT_EQ(ai.ChooseDiscard(), 6);
}

TEST(DiscardChoice, AnEmptyHandGivesTheDrawnPosition)
{
    RobotAI ai;
    EXPECT_EQ(ai.ChooseDiscard(), 13);
}
}
