#include "HandNotation.h"

#include <Drovik/PatternEvaluator.h>
#include <Drovik/RobotAI.h>

#include <gtest/gtest.h>

#include <string_view>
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
    const char* melds;   // in the order they were made, separated by commas
    int takeSide;
    std::vector<int> flags;
    int total;
    bool declaredReady = false;
};

void AddMelds(RobotState& s, std::string_view melds)
{
    while (!melds.empty())
    {
        const auto comma = melds.find(',');
        PlayerRecord& user = s.User();
        user.m_aucOpenCard[user.m_ucOpenCardPoint++] = Meld(melds.substr(0, comma));
        melds = comma == std::string_view::npos ? std::string_view{} : melds.substr(comma + 2);
    }
}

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
    AddMelds(ai.State(), c.melds);
    ai.State().m_iTakeSide = c.takeSide;
    ai.SetUserListenFlag(0, c.declaredReady);
    ai.EvaluatePatterns();
    std::vector<int> set;
    for (int i = 0; i < 64; ++i)
        if (ai.Patterns().Flags()[i])
            set.push_back(i);
    EXPECT_EQ(set, c.flags);
    EXPECT_EQ(ai.Patterns().Total(), c.total);
}

INSTANTIATE_TEST_SUITE_P(Hands, PatternTest,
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
        PatternCase{"Nothing", "345p 456s 99m 67s", "8s", "pon 2m", 1, {}, 0},
        // four runs and a pair of fives (the pair of two, five or eight)
        PatternCase{"AllRuns", "123m 456m 789p 23s 55s", "4s", "", 1, {2, 30, 57}, 3},
        // two dragon triplets and the third as the pair; one number suit with honours
        PatternCase{"SmallDragons", "555z 666z 77z 123m 45m", "6m", "", 0, {7, 19, 57, 58}, 10},
        // one to nine in dots from the hand's own runs, plus a fourth run
        PatternCase{"Straight", "123456789p 11z 23s", "4s", "", 1, {2, 22, 57}, 5},
        // every set claimed and the pair won on a discard: the single wait gives way; a quad
        // meld counts as four in the counts, so the split leaves it out; white is a five by its
        // number bits
        PatternCase{"AllClaimed", "5z", "5z", "pon 1z, pon 3m, kan 7p, pon 9s", 1, {13, 14, 16, 21, 30, 33}, 14},
        // no terminal or honour; the runs of 2m twice
        PatternCase{"SimplesAndADoubledRun", "234m 234m 678p 34s 66s", "5s", "", 1, {2, 31, 34, 57}, 4},
        // terminals only, without honours: clears the outside, no-five, two-number, all-triplets
        // and old-young patterns it meets on the way
        PatternCase{"PureTerminals", "111m 999m 111p 999s 9p", "9p", "", 1, {11, 12, 15, 32, 55, 57}, 84},
        PatternCase{"NineGates", "1112345678999m", "5m", "", 0, {30, 37, 56, 57, 58}, 44},
        PatternCase{"BigWinds", "111z 222z 333z 444z 5m", "5m", "", 1, {11, 12, 13, 15, 19, 27, 30, 45, 57}, 101},
        PatternCase{"SmallWinds", "111z 222z 333z 4z 123m", "4z", "", 1, {11, 15, 19, 26, 33, 40, 57}, 30},
        PatternCase{"AllGreen", "223344s 666s 888s 6z", "6z", "", 0, {15, 19, 33, 34, 53, 57, 58}, 48},
        // 1-2-3 in all three suits, 1-2-3 and 7-8-9 of characters, a terminal or honour everywhere
        PatternCase{"ThreeSuitsOneRun", "123m 123p 123s 789m 1z", "1z", "", 1, {2, 15, 33, 36, 37, 40, 57}, 10},
        // the four ones sit in two runs and the pair
        PatternCase{"FourInTwoRuns", "111123m 23m 456p 78s", "9s", "", 1, {2, 34, 39, 57}, 5},
        // the run search takes 2-3-4 three times, so the hand is also all runs; the hand triplets
        // of 2m, 3m and 4m step up and clear the doubled run
        PatternCase{"ThreeSteppedTriplets", "222333444m 567p 9s", "9s", "", 0, {2, 11, 15, 49, 57, 58}, 8},
        // ones in every suit, nines, east: terminals and honours with three numbers
        PatternCase{"OnesInEverySuit", "111m 111p 111s 999m 1z", "1z", "", 1,
            {11, 12, 13, 15, 32, 33, 37, 40, 44, 51, 54, 57}, 65},
        // three claimed triplets and a hand triplet step up four in dots
        PatternCase{"FourSteppedTriplets", "666p 7z", "7z", "pon 3p, pon 4p, kan 5p", 0, {13, 15, 19, 50, 58}, 48},
        // every set and the pair carry a five
        PatternCase{"EverySetCarriesAFive", "345m 456m 345p 555s 5p", "5p", "", 1, {30, 31, 42, 57}, 13},
        // three concealed quads and a declared-ready concealed hand
        PatternCase{"ThreeQuadsDeclaredReady", "234s 7z", "7z", "ankan 1m, ankan 5p, ankan 9s", 0,
            {11, 15, 24, 57, 58, 59}, 16, true},
        // four wind quads, drawn: half claimed, honours only
        PatternCase{
            "FourQuads", "5z", "5z", "kan 1z, kan 2z, kan 3z, kan 4z", 0, {14, 15, 17, 25, 27, 30, 52, 58}, 126},
        PatternCase{
            "TwoFiveEightTriplets", "222m 555p 888s 222p 5s", "5s", "", 0, {11, 12, 13, 15, 30, 31, 43, 57, 58}, 60},
        // a claimed triplet of 5m with 3-4-5m: the four fives in one run and one triplet
        PatternCase{"FourInARunAndAClaimedTriplet", "345m 1p 789p 123s", "1p", "pon 5m", 1, {15, 38}, 2}),
    [](const testing::TestParamInfo<PatternCase>& info) { return info.param.name; });

TEST(PatternTotalTest, TheMinimumSwitch)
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

TEST(PatternTableTest, ValuesInTableOrder)
{
    EXPECT_EQ(kScoringPatterns[8].name, "大三元");
    EXPECT_EQ(kScoringPatterns[8].value, 10);
    EXPECT_EQ(kScoringPatterns[48].value, 40);
    EXPECT_EQ(kScoringPatterns[63].value, 0);
}
}
