#include "HandNotation.h"

#include <Drovik/PatternEvaluator.h>
#include <Drovik/RobotAI.h>

#include <gtest/gtest.h>

#include <vector>

using namespace Drovik;
using Drovik::Test::Hand;
using Drovik::Test::Meld;
using Drovik::Test::Tile;

namespace
{
struct PatternCase
{
    const char* name;
    const char* hand;    // entries 0-12
    const char* winning; // entry 13
    const char* meld;
    int takeSide;
    std::vector<int> flags;
    int total;
};

void PrintTo(const PatternCase& c, std::ostream* os)
{
    *os << c.hand << " + " << c.winning;
}

class PatternTest : public testing::TestWithParam<PatternCase>
{
protected:
    RobotAI ai;
};

TEST_P(PatternTest, FlagsWorkedOutByHand)
{
    const PatternCase& c = GetParam();
    ai.SetUserHandCard(0, Hand(c.hand, c.winning));
    if (*c.meld)
        ai.State().User().m_aucOpenCard[0] = Meld(c.meld), ai.State().User().m_ucOpenCardPoint = 1;
    ai.State().m_iTakeSide = c.takeSide;
    ai.EvaluatePatterns();
    std::vector<int> set;
    for (int i = 0; i < 64; ++i)
        if (ai.Patterns().Flags()[i])
            set.push_back(i);
    EXPECT_EQ(set, c.flags);
    EXPECT_EQ(ai.Patterns().Total(), c.total);
}

INSTANTIATE_TEST_SUITE_P(
    Hands, PatternTest,
    testing::Values(
        // three dragon triplets: big three dragons alone; three concealed triplets (the red one
        // self-drawn); no five; terminals or honours in every set, with honours
        PatternCase{"BigDragons", "123m 99p 555z 666z 77z", "7z", "", 0, {8, 11, 33, 40, 57, 58}, 17},
        // four concealed triplets set both concealed patterns; single wait on red; five groups
        PatternCase{"FourConcealed", "111m 555p 999s 222z 7z", "7z", "", 0, {11, 12, 13, 15, 21, 57, 58}, 43},
        // seven pairs clears all runs and pure outside; the doubled runs of the pairs stay
        PatternCase{"SevenPairs", "112233m 112233p 9s", "9s", "", 0, {15, 33, 35, 47, 57, 58}, 21},
        // honours only: all honours, never two numbers or all triplets
        PatternCase{"AllHonours", "111z 222z 333z 555z 6z", "6z", "", 0, {4, 11, 12, 15, 52, 57, 58}, 76},
        PatternCase{"ThirteenOrphans", "19m 19p 19s 1234567z", "1m", "", 0, {48, 57, 58}, 42},
        // an exposed triplet, a claimed winning tile and nothing else: no pattern at all
        PatternCase{"Nothing", "345p 456s 99m 67s", "8s", "pon 2m", 1, {}, 0}),
    [](const testing::TestParamInfo<PatternCase>& info) { return info.param.name; });

TEST(PatternTotal, TheMinimumSwitch)
{
    RobotAI ai;
    ai.SetUserHandCard(0, Hand("345p 456s 99m 67s"));
    ai.State().User().m_aucOpenCard[0] = Meld("pon 2m");
    ai.State().User().m_ucOpenCardPoint = 1;
    ai.State().m_iTakeSide = 1;
    // 5s and 8s complete it, each worth nothing
    EXPECT_FALSE(ai.PatternTotalTest(Tile("8s"), false));
    EXPECT_TRUE(ai.PatternTotalTest(Tile("8s"), true));
    EXPECT_EQ(ai.State().User().m_aucHandCard[13], kNoTile);
    EXPECT_TRUE(ai.CompletesHand(Tile("8s"), false, false));
    EXPECT_FALSE(ai.CompletesHand(Tile("8s"), true, false));
    EXPECT_EQ(ai.CountWinningTiles(false, false), 2);
    EXPECT_EQ(ai.CountWinningTiles(true, true), 2);
    EXPECT_EQ(ai.CountWinningTiles(true, false), 0);
}

TEST(PatternTable, ValuesInTableOrder)
{
    EXPECT_EQ(kScoringPatterns[8].name, "大三元");
    EXPECT_EQ(kScoringPatterns[8].value, 10);
    EXPECT_EQ(kScoringPatterns[48].value, 40);
    EXPECT_EQ(kScoringPatterns[63].value, 0);
}
}
