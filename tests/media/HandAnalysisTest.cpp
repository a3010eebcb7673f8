/*
 * Checks the hand-analysis functions against hands written in the notation of HandNotation.h. It
 * covers the shape of a single suit, whether fourteen tiles are complete, the pair limit of the
 * pair-and-sets split, greedy set counting, ready forms with their wait lists, and the count of
 * completing tiles. Each parameterised suite prints a case as its tile text and names each
 * instance from that text through CaseName. The wait tests keep a fixed order on a PlayerRecord:
 * Reset, fill the hand, SortHand, then classify and compute the waits.
 */
#include "HandNotation.h"
#include "TestSupport/CaseName.h"

#include <Drovik/HandAnalysis.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Drovik;
using Drovik::Test::Counts;
using Drovik::Test::Hand;
using Drovik::Test::Tiles;

namespace
{
// One suit's tiles in notation, the suit index handed to SuitShape (the cases use 0 for m, 1 for
// p, 3 for z) and the shape constant expected for that suit.
struct ShapeCase
{
    const char* suitTiles;
    int suit;
    int shape;
};

// Lets gtest show a failing case as its tile text instead of the struct's raw bytes.
void PrintTo(const ShapeCase& c, std::ostream* os)
{
    *os << '"' << c.suitTiles << '"';
}

class SuitShapeTest : public testing::TestWithParam<ShapeCase>
{};

TEST_P(SuitShapeTest, ShapeOfOneSuit)
{
    const ShapeCase& c = GetParam();
    // Counts fills the counts of every kind, but SuitShape is asked about c.suit alone.
    EXPECT_EQ(SuitShape(Counts(c.suitTiles), c.suit), c.shape) << c.suitTiles;
}

INSTANTIATE_TEST_SUITE_P(Hands, SuitShapeTest,
    testing::Values(ShapeCase{"", 0, kShapeSets}, ShapeCase{"123m", 0, kShapeSets}, ShapeCase{"111222m", 0, kShapeSets},
        ShapeCase{"1m", 0, kShapeSingle}, ShapeCase{"11m", 0, kShapePair}, ShapeCase{"12m", 0, kShapePartial},
        ShapeCase{"13m", 0, kShapePartial}, ShapeCase{"14m", 0, kShapeUnusable}, ShapeCase{"1122m", 0, kShapeTwoPairs},
        // 11+123 or 111+23: both splits
        ShapeCase{"11123m", 0, kShapePairOrPartial},
        // 123+44; 234 leaves 1 and 4, too far apart
        ShapeCase{"12344m", 0, kShapePair},
        // a set can be taken, so the leftover rule never sees 11+23
        ShapeCase{"1123m", 0, kShapeSingle}, ShapeCase{"11234m", 0, kShapePair},
        // 123 leaves 45 first; the later 345 (12) is also a partial, not a pair
        ShapeCase{"12345m", 0, kShapePartial}, ShapeCase{"1112345m", 0, kShapeSingle},
        ShapeCase{"11122m", 0, kShapePair}, ShapeCase{"1134m", 0, kShapePairPartial},
        ShapeCase{"1135m", 0, kShapePairPartial}, ShapeCase{"1136m", 0, kShapeUnusable},
        ShapeCase{"113m", 0, kShapeUnusable}, ShapeCase{"2355p", 1, kShapePairPartial},
        ShapeCase{"111z", 3, kShapeSets}, ShapeCase{"1z", 3, kShapeSingle}, ShapeCase{"11z", 3, kShapePair},
        ShapeCase{"1122z", 3, kShapeTwoPairs}, ShapeCase{"12z", 3, kShapeUnusable},
        ShapeCase{"11112z", 3, kShapeUnusable}, ShapeCase{"1111z", 3, kShapeSingle},
        // honours never make runs
        ShapeCase{"567z", 3, kShapeUnusable}),
    [](const testing::TestParamInfo<ShapeCase>& info) {
        // gtest rejects empty test names, so the case with no tiles gets a fixed name instead of
        // one built from its text.
        return *info.param.suitTiles ? TestSupport::CaseName(info.param.suitTiles) : std::string("no_tiles");
    });

// Fourteen tiles in notation and whether IsCompleteHand should accept them.
struct CompleteCase
{
    const char* tiles;
    bool complete;
};

void PrintTo(const CompleteCase& c, std::ostream* os)
{
    *os << '"' << c.tiles << '"';
}

class CompleteHandTest : public testing::TestWithParam<CompleteCase>
{};

TEST_P(CompleteHandTest, FourteenTiles)
{
    EXPECT_EQ(IsCompleteHand(Counts(GetParam().tiles)), GetParam().complete) << GetParam().tiles;
}

// The cases cover four sets and a pair, seven pairs and thirteen orphans, together with near
// misses of each.
INSTANTIATE_TEST_SUITE_P(Hands, CompleteHandTest,
    testing::Values(CompleteCase{"123m 456p 789s 111z 22z", true}, CompleteCase{"1112345678999m 5m", true},
        CompleteCase{"1133m 5577p 1122z 77z", true},   // seven pairs
        CompleteCase{"19m 19p 19s 1234567z 1z", true}, // thirteen orphans
        CompleteCase{"111m 234m 555m 66m 777p", true}, CompleteCase{"123m 456p 789s 111z 23z", false},
        CompleteCase{"1111m 33m 5577p 1122z", false}, // a four is no two pairs
        CompleteCase{"19m 19p 19s 1234567z 2m", false},
        CompleteCase{"789m 891p 234s 55z 111z", false}, // runs never cross suits
        // a fifth tile of a kind stops the pair search at that kind
        CompleteCase{"11111m 234m 456p 789s", false}),
    [](const testing::TestParamInfo<CompleteCase>& info) { return TestSupport::CaseName(info.param.tiles); });

TEST(PairAndSetsTest, WithoutTheLimitAFifthTileStillSplits)
{
    // Without a limit, 11111m still splits as 11 + 111, so the pair-and-sets check passes. With
    // PairLimit of the same counts it fails, which matches IsCompleteHand rejecting this hand
    // above.
    EXPECT_TRUE(PassesPairAndSets(Counts("11111m 234m 456p 789s")));
    EXPECT_FALSE(PassesPairAndSets(Counts("11111m 234m 456p 789s"), PairLimit(Counts("11111m 234m 456p 789s"))));
}

TEST(CountSetsTest, GreedyTripletsThenRuns)
{
    // With no tiles there are no sets. 112233m gives two runs, and honours never form a run, so
    // 123z counts none.
    EXPECT_EQ(CountSets(Counts("")), 0);
    EXPECT_EQ(CountSets(Counts("111m 234m")), 2);
    EXPECT_EQ(CountSets(Counts("112233m")), 2);
    // the triplet goes first, so 1112 3 finds only one set
    EXPECT_EQ(CountSets(Counts("11123m")), 1);
    // The 111z triplet and the 123p run make two sets, and the lone 9s adds nothing.
    EXPECT_EQ(CountSets(Counts("111z 123p 9s")), 2);
    EXPECT_EQ(CountSets(Counts("123z")), 0);
}

struct WaitCase
{
    const char* hand;
    int form;
    // Expected waits in notation, compared slot by slot with m_aucListenCard.
    const char* waits; // in the order they are listed
};

void PrintTo(const WaitCase& c, std::ostream* os)
{
    *os << '"' << c.hand << '"';
}

class WaitsTest : public testing::TestWithParam<WaitCase>
{};

TEST_P(WaitsTest, ReadyFormAndWaits)
{
    const WaitCase& c = GetParam();
    PlayerRecord player;
    // The record is reset, and the hand sorted, before ClassifyReadyForm reads it.
    player.Reset();
    player.m_aucHandCard = Hand(c.hand);
    player.SortHand();
    EXPECT_EQ(ClassifyReadyForm(player), c.form) << c.hand;
    ComputeWaits(player);
    const std::vector<std::uint8_t> expected = Tiles(c.waits);
    // ASSERT stops the test here so that a wrong count never indexes past the expected list.
    ASSERT_EQ(player.m_ucListenCardPoint, expected.size()) << c.hand;
    // All 13 slots are checked, so slots past the last wait must hold kNoTile.
    for (std::size_t i = 0; i < 13; ++i)
        EXPECT_EQ(player.m_aucListenCard[i], i < expected.size() ? expected[i] : kNoTile) << c.hand << " wait " << i;
}

// The thirteen-orphans hand with every kind single waits on all thirteen kinds. One duplicated
// kind narrows the wait to the missing kind.
INSTANTIATE_TEST_SUITE_P(Hands, WaitsTest,
    testing::Values(WaitCase{"123m 456p 789s 1112z", kReadySets, "2z"},
        WaitCase{"11123m 456p 789s 55z", kReadySets, "14m 5z"},
        // shape 6 beside shape 3
        WaitCase{"11123m 55p 456s 789s", kReadySets, "14m 5p"},
        WaitCase{"1133m 5577p 1122z 7z", kReadySevenPairs, "7z"},
        WaitCase{"19m 19p 19s 1234567z", kReadyOrphans, "19m 19p 19s 1234567z"},
        WaitCase{"19m 19p 19s 1234566z", kReadyOrphans, "7z"}, WaitCase{"119m 19p 9s 1234567z", kReadyOrphans, "1s"},
        WaitCase{"1357m 2468p 1357s 1z", kNotReady, ""},
        // three melds aside: four tiles in the hand
        WaitCase{"23m 55p", kReadySets, "14m"}, WaitCase{"1m", kReadySets, "1m"},
        // a short all-terminal hand is no thirteen-orphans wait
        WaitCase{"19m 19p", kNotReady, ""}),
    [](const testing::TestParamInfo<WaitCase>& info) { return TestSupport::CaseName(info.param.hand); });

TEST(WaitListTest, ADeclaredReadySideKeepsItsList)
{
    PlayerRecord player;
    player.Reset();
    // The hand is not ready, yet the declared-ready flag keeps the preset one-entry list through
    // ComputeWaits.
    player.m_aucHandCard = Hand("1357m 2468p 1357s 1z");
    player.m_bListenFlag = true;
    player.m_aucListenCard[0] = 0x31;
    player.m_ucListenCardPoint = 1;
    ComputeWaits(player);
    EXPECT_EQ(player.m_ucListenCardPoint, 1);
    EXPECT_EQ(player.m_aucListenCard[0], 0x31);
}

TEST(WaitListTest, ANewListLeavesNothingOfTheOldOneBehind)
{
    PlayerRecord player;
    player.Reset();
    // A ready hand fills one wait first. The unready hand that follows must bring the count back
    // to 0 and reset slot 0 to kNoTile.
    player.m_aucHandCard = Hand("123m 456p 789s 1112z");
    ComputeWaits(player);
    ASSERT_EQ(player.m_ucListenCardPoint, 1);
    player.m_aucHandCard = Hand("1357m 2468p 1357s 1z");
    ComputeWaits(player);
    EXPECT_EQ(player.m_ucListenCardPoint, 0);
    EXPECT_EQ(player.m_aucListenCard[0], kNoTile);
}

TEST(WaitListTest, ACompleteCountingOfWaitsLeavesTheHandAlone)
{
    // Thirteen tiles with no completing kind give 0. The nine-gates shape 1112345678999m is
    // completed by each of the nine kinds, and thirteen orphans by all 13.
    const KindCounts hand = Counts("123m 456p 789s 11z 5z 7z");
    EXPECT_EQ(CountCompletingTiles(hand), 0);
    EXPECT_EQ(CountCompletingTiles(Counts("1112345678999m")), 9);
    EXPECT_EQ(CountCompletingTiles(Counts("19m 19p 19s 1234567z")), 13);
}
}
