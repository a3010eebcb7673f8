#pragma once

#include "Drovik/RobotState.h"
#include "Drovik/Tile.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace Drovik
{
struct ScoringPattern
{
    std::string_view name;
    std::uint8_t value;
};

// The 64 scoring patterns in table order; a pattern's flag has its index.
extern const std::array<ScoringPattern, 64> kScoringPatterns;

// Values the user's complete hand (the winning tile in entry 13) by the scoring patterns it
// shows. The work area is rebuilt by every evaluation; nothing is allocated.
class PatternEvaluator
{
public:
    void Evaluate(const RobotState& state);

    const std::array<bool, 64>& Flags() const { return m_flags; }
    // Sum of the values of the set flags, in 8 bits.
    std::uint8_t Total() const;

private:
    void BuildCounts(const RobotState& state);
    void BuildSplits();
    void BuildTriplets(const RobotState& state);
    void Set(int pattern) { m_flags[pattern] = true; }
    void Clear(std::initializer_list<int> patterns);
    int RunsContaining(int kind) const;

    std::array<bool, 64> m_flags{};
    KindCounts m_all{};                    // hand, entries 0-13, plus every meld's tiles
    KindCounts m_noQuads{};                // the same without quad melds
    KindCounts m_hand{};                   // entries 0-13
    KindCounts m_allSplit{};               // m_all without its pair
    KindCounts m_handSplit{};              // m_hand without its pair
    std::array<std::uint8_t, 8> m_pairs{}; // every kind's tile that can be the hand's pair
    int m_pairCount = 0;
    std::array<std::uint8_t, 4> m_runs{}; // lowest tiles of the runs of m_allSplit
    int m_runCount = 0;
    std::array<std::uint8_t, 4> m_handRuns{};
    int m_handRunCount = 0;
    std::array<std::uint8_t, 8> m_triplets{}; // triplet and quad melds, then the hand's triplets
    int m_tripletCount = 0;
    std::array<std::uint8_t, 4> m_melds{}; // the user's meld codes
    int m_meldCount = 0;
    int m_concealed = 0; // concealed triplets and concealed quads
    std::uint8_t m_winningKind = kBadKind;
};
}
