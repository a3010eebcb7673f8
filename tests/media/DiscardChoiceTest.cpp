#include "HandNotation.h"

#include <Drovik/RobotAI.h>

#include <gtest/gtest.h>

#include <vector>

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
INSTANTIATE_TEST_SUITE_P(Hands, DiscardChoiceTest,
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

// The merged components of the whole hand (kind, code, score once the singles are scored) and the
// chosen position, for hands without special-hand bonuses. Nothing is seen but the hand itself.
struct ComponentCase
{
    const char* name;
    const char* hand;
    std::vector<DiscardChooser::Component> merged;
    int position;
};

void PrintTo(const ComponentCase& c, std::ostream* os)
{
    *os << c.hand;
}

class DiscardComponentTest : public testing::TestWithParam<ComponentCase>
{};

TEST_P(DiscardComponentTest, MergedComponentsWorkedOutByHand)
{
    const ComponentCase& c = GetParam();
    RobotAI ai;
    ai.SetUserHandCard(0, Hand(c.hand));
    EXPECT_EQ(ai.ChooseDiscard(), c.position);
    const auto& merged = ai.Discards().Merged();
    for (std::size_t i = 0; i < merged.size(); ++i)
    {
        const DiscardChooser::Component expected =
            i < c.merged.size() ? c.merged[i] : DiscardChooser::Component{65535, 65535, 65535};
        EXPECT_EQ(merged[i].kind, expected.kind) << "component " << i;
        EXPECT_EQ(merged[i].code, expected.code) << "component " << i;
        EXPECT_EQ(merged[i].score, expected.score) << "component " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Hands, DiscardComponentTest,
    testing::Values(
        // 1m-2m (T[unseen 3m = 4] = 41; the run at 6m is only the far mark) beside 6-7-8m (201)
        // beats 1-2m beside 6-7m; 3p-5p gapped: T[4] + 2 + 2; the lone pair 9s is kept (100) and
        // makes bamboo the chosen suit; the east single (1) goes
        ComponentCase{"FarMarkAlone", "12678m 359p 99s 157z",
            {{0, 80, 41}, {5, 200, 201}, {11, 40, 45}, {17, 1, 3}, {26, 20, 100}, {27, 1, 1}, {31, 1, 2}, {33, 1, 2}},
            10},
        // 1-2m with 3-4-5m (near mark: 4 + 3 unseen 3m and 6m, T[7] = 82; 202) beats 1-2-3m
        // with 4-5m (200 + 82)
        ComponentCase{"NearMark", "12345m 11p 456s 789s",
            {{0, 80, 82}, {2, 200, 202}, {9, 20, 100}, {21, 200, 203}, {24, 200, 200}}, 0},
        // 2-3-4m leaves 1m single: 1 + 2 + 3 joined tiles, so 3 + 2 + 1 + 3 = 9; 9p single 3
        ComponentCase{"SingleJoinedToThree", "1234m 559p 123s 789s",
            {{0, 1, 9}, {1, 200, 201}, {13, 20, 100}, {17, 1, 3}, {18, 200, 200}, {24, 200, 200}}, 6},
        // honours chosen (east pair), so characters give their B list: 5-6m (T[8]) and 6m single
        // next to one joined tile while holding two: 1 + 5 + 7 = 13
        ComponentCase{"BListOfAnotherSuit", "566m 123p 456p 79s 11z",
            {{4, 80, 83}, {5, 1, 13}, {9, 200, 200}, {12, 200, 203}, {24, 40, 43}, {27, 20, 100}}, 1}),
    [](const testing::TestParamInfo<ComponentCase>& info) { return info.param.name; });

// Special-hand bonuses on the expanded candidates, with the turns left as the user's discards
// leave them (discards of kinds the hand does not hold).
struct BonusCase
{
    const char* name;
    const char* hand;
    const char* drawn;
    const char* discards;
    std::vector<std::pair<int, int>> candidates; // kind, score
    int position;
};

void PrintTo(const BonusCase& c, std::ostream* os)
{
    *os << c.hand << " + " << c.drawn;
}

class DiscardBonusTest : public testing::TestWithParam<BonusCase>
{};

TEST_P(DiscardBonusTest, CandidatesWorkedOutByHand)
{
    const BonusCase& c = GetParam();
    RobotAI ai;
    ai.SetUserHandCard(0, Hand(c.hand, c.drawn));
    for (std::uint8_t t : Tiles(c.discards))
        ai.State().User().m_aucSeaCard[ai.State().User().m_ucSeaCardPoint++] = t;
    EXPECT_EQ(ai.ChooseDiscard(), c.position);
    std::vector<std::pair<int, int>> candidates;
    for (int i = 0; i < ai.Discards().CandidateCount(); ++i)
        candidates.emplace_back(ai.Discards().Candidates()[i].kind, ai.Discards().Candidates()[i].score);
    EXPECT_EQ(candidates, c.candidates);
}

INSTANTIATE_TEST_SUITE_P(Hands, DiscardBonusTest,
    testing::Values(
        // three triplets and a pair: 3 + 3 + 3 + 2 = 11 >= 9 with 20 >= 42 - 33 turns left, +200 a
        // copy; the green single (2) goes
        BonusCase{"AllTriplets", "111m 222p 333s 44z 6z", "9p", "",
            {{0, 401}, {0, 401}, {0, 401}, {10, 401}, {10, 401}, {10, 401}, {17, 3}, {20, 401}, {20, 401}, {20, 401},
                {30, 300}, {30, 300}, {32, 2}},
            11},
        // eleven orphan kinds, white doubled: 12; +400 on the first copy, both whites
        BonusCase{"ThirteenOrphans", "19m 19p 1s 1234z 55z 7z", "5m", "",
            {{0, 403}, {4, 7}, {8, 403}, {9, 403}, {17, 403}, {18, 403}, {27, 401}, {28, 401}, {29, 401}, {30, 401},
                {31, 500}, {31, 500}, {33, 402}},
            13},
        // five pairs: p = 10 >= 9 with 20 >= 42 - 30 turns left, +200 on two copies each; the
        // same pairs count for all triplets (2 each, 10), +200 again
        BonusCase{"FivePairs", "11m 9m 22p 33s 44z 55z 6z 7z", "", "",
            {{0, 500}, {0, 500}, {8, 3}, {10, 422}, {10, 422}, {20, 422}, {20, 422}, {30, 427}, {30, 427}, {31, 487},
                {31, 487}, {32, 2}, {33, 2}},
            11},
        // nine discards leave 11 turns, fewer than the 12 both bonuses need
        BonusCase{"FivePairsLate", "11m 9m 22p 33s 44z 55z 6z 7z", "", "567m 567p 789s",
            {{0, 100}, {0, 100}, {8, 3}, {10, 22}, {10, 22}, {20, 22}, {20, 22}, {30, 27}, {30, 27}, {31, 87}, {31, 87},
                {32, 2}, {33, 2}},
            11}),
    [](const testing::TestParamInfo<BonusCase>& info) { return info.param.name; });

TEST(DiscardChoiceEdgeTest, APartialHighInItsSuitGivesItsLowerTileALittleLater)
{
    RobotAI ai;
    ai.SetUserHandCard(0, Hand("566m 123p 456p 79s 11z"));
    ai.ChooseDiscard();
    const auto& candidates = ai.Discards().Candidates();
    ASSERT_EQ(ai.Discards().CandidateCount(), 13);
    // 5m-6m: 5m gets 83 + 1; 7s-9s: 7s gets 43 + 1
    EXPECT_EQ(candidates[0].kind, 4);
    EXPECT_EQ(candidates[0].score, 84);
    EXPECT_EQ(candidates[1].score, 83);
    EXPECT_EQ(candidates[9].kind, 24);
    EXPECT_EQ(candidates[9].score, 44);
    EXPECT_EQ(candidates[10].score, 43);
}

TEST(DiscardChoiceEdgeTest, HonoursAreSplitIntoTripletsPairsAndSinglesOnly)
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

TEST(DiscardChoiceEdgeTest, EightWindTilesMakeAWindHand)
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

TEST(DiscardChoiceEdgeTest, TilesSeenMoreOftenThanFourDoNotLeaveTheTables)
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

TEST(DiscardChoiceEdgeTest, AnEmptyHandGivesTheDrawnPosition)
{
    RobotAI ai;
    EXPECT_EQ(ai.ChooseDiscard(), 13);
}
}
