/*
 * Feeds the robot random hands, melds, discards, dora tiles and claim flags for many rounds, then
 * calls every query and move the robot offers on that state. A fixed seed makes each failing round
 * repeat; the checks are that answers and waits are in range and are real tiles, while
 * out-of-bounds access is left to the sanitizers.
 */
#include <Drovik/RobotAI.h>
#include <Orrin/Exception.h>

#include <gtest/gtest.h>

#include <random>

using namespace Drovik;

namespace
{
// Scripts can hand the robot any byte as a tile. Whatever they hand it, every answer stays inside
// its arrays (the sanitizers watch) and the robot never makes a byte that is not a tile.
TEST(RobustnessTest, StrayBytesStayInsideTheArrays)
{
    std::mt19937 rng(20240611);
    // Half the bytes are real tiles, a quarter are kNoTile and a quarter are any byte at all.
    auto byte = [&rng]() -> std::uint8_t {
        switch (rng() % 4)
        {
        case 0:
            return static_cast<std::uint8_t>(rng()); // anything
        case 1:
            return kNoTile;
        default:
            return TileOfKind(static_cast<int>(rng() % kKindCount)); // a tile
        }
    };
    RobotAI ai([&rng](std::uint32_t low, std::uint32_t high) {
        // The width is computed in 64 bits: for low 0 and high 0xFFFFFFFF it is 2^32, which would
        // wrap to 0 in 32 bits and make the modulo divide by zero.
        return low + static_cast<std::uint32_t>(rng() % (static_cast<std::uint64_t>(high) - low + 1));
    });
    for (int round = 0; round < 4000; ++round)
    {
        ai.InitVariable();
        RobotState& s = ai.State();
        for (PlayerRecord& p : s.m_players)
        {
            for (auto& t : p.m_aucHandCard)
                t = byte();
            p.SortHand();
            p.m_ucOpenCardPoint = static_cast<std::uint8_t>(rng() % 5);
            for (int i = 0; i < p.m_ucOpenCardPoint; ++i)
                p.m_aucOpenCard[i] = static_cast<std::uint8_t>(byte() | (rng() % 4) << 6);
            p.m_ucSeaCardPoint = static_cast<std::uint8_t>(rng() % 21);
            for (int i = 0; i < p.m_ucSeaCardPoint; ++i)
                p.m_aucSeaCard[i] = byte();
            p.m_bListenFlag = rng() % 4 == 0;
        }
        s.m_ucDolaCardPoint = static_cast<std::uint8_t>(rng() % 10);
        for (auto& t : s.m_aucDolaCard)
            t = byte();
        for (auto& a : s.m_aucCanSoCard)
            a = static_cast<std::uint8_t>(rng() % 2);
        s.m_iTakeSide = static_cast<int>(rng() % 2);
        s.m_bPlayerCanChi = rng() % 2, s.m_bPlayerCanPon = rng() % 2, s.m_bPlayerCanGun = rng() % 2;
        s.m_bPlayerCanWho = rng() % 2, s.m_bPlayerCanListen = rng() % 2;
        // Set each round so the calls below take the branch that follows a computer discard.
        s.m_bComputerDesertPlayerCanDo = true;
        s.m_ucChiMode = static_cast<std::uint8_t>(rng() % 5);

        const int play = ai.ChooseDiscard();
        EXPECT_GE(play, 0);
        EXPECT_LE(play, 13);
        ai.ComputeWaits(0);
        ai.ComputeWaits(1);
        // Waits are checked only for players not already flagged ready.
        for (const PlayerRecord& p : s.m_players)
            for (int i = 0; i < p.m_ucListenCardPoint && !p.m_bListenFlag; ++i)
                EXPECT_TRUE(IsTile(p.m_aucListenCard[i]));
        ai.IsHandReady();
        ai.GetPlayerTinMJ({s.User().m_aucHandCard[13], 0, 0, 1, 0});
        ai.CountPlayerTakeMJ();
        try
        {
            // A chi query on random state may be refused with an exception; only a crash or a bad
            // write would fail the test.
            ai.CountPlayerChea();
        }
        catch (const Orrin::Exception&)
        {}
        const DrawAnswer answer = ai.CountPlayerDesert1MJ();
        EXPECT_LE(answer.play, 13);
        ai.CountPlayerGun();
        if (const auto so = ai.CountPlayerSoCard())
        {
            EXPECT_TRUE(IsTile(*so));
        }
        ai.PlayerCanOnGun(byte());
        ai.CanDonDenWho();
        ai.EvaluatePatterns();
    }
}
}
