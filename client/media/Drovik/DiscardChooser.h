#pragma once

#include "Drovik/RobotState.h"
#include "Drovik/Tile.h"

#include <array>
#include <cstdint>

namespace Drovik
{
// Picks the user's tile to throw away. Each suit of the hand is split into its best set of
// components (triplets, runs, pairs, partial runs, singles) by an exhaustive search, every
// component is scored from its shape and from how many of the tiles it still needs are unseen,
// tiles that serve a special hand the user is close to are raised, and the lowest score goes.
// Reads the state; writes only its own work areas and the wind-hand flag. Allocates nothing.
class DiscardChooser
{
public:
    // Hand position 0-13 of the tile to discard (13 is the drawn tile).
    int Choose(RobotState& state);

    // The user plays for a hand of winds: not declared ready, every meld a wind triplet or
    // quad, and meld tiles plus wind tiles in the hand number at least 8.
    static bool IsWindHand(const RobotState& state);

    // Component codes, in the order the search prefers them.
    static constexpr std::uint16_t kTriplet = 201;
    static constexpr std::uint16_t kRun = 200;
    static constexpr std::uint16_t kAdjacent = 80;
    static constexpr std::uint16_t kGapped = 40;
    static constexpr std::uint16_t kPair = 20;
    static constexpr std::uint16_t kSingle = 1;

    struct Component
    {
        std::uint16_t kind;
        std::uint16_t code;
        std::uint16_t score;
    };
    struct Candidate
    {
        std::uint8_t kind;
        std::uint16_t score;
    };

    // What the last choice decided on, for inspection.
    const std::array<Component, 14>& Merged() const { return m_merged; }
    const std::array<Candidate, 14>& Candidates() const { return m_candidates; }
    int CandidateCount() const { return m_candidateCount; }
    std::uint16_t Gain(int suit) const { return m_gain[suit]; }

private:
    struct SearchState
    {
        std::array<Component, 14> components;
        int count;
        std::array<std::uint8_t, 9> left;
        std::array<std::array<std::uint16_t, 5>, 9> candidates;
        std::array<std::uint8_t, 9> candidateCount;
        bool duplicate;
    };

    static void BuildCandidates(SearchState& st, bool honours);
    void CountUnseen(const RobotState& state);
    void SearchSuit(int suit);
    void ScorePath(const SearchState& path, int suit);
    void Merge();
    void ScoreSingles();
    void AddBonuses(RobotState& state);
    void AddBonus(int kind, int copies, int bonus);
    void Expand();

    KindCounts m_hand{}; // user's entries 0-13
    std::array<std::uint8_t, kKindCount> m_unseen{};
    int m_turnsLeft = 0;
    int m_meldCount = 0;
    std::array<std::uint8_t, 4> m_melds{};
    std::array<SearchState, 15> m_stack{}; // backtrack points, one per round of a path at most
    std::array<std::array<Component, 14>, 4> m_bestA{};
    std::array<std::array<Component, 14>, 4> m_bestB{};
    std::array<int, 4> m_bestATotal{};
    std::array<int, 4> m_bestBTotal{};
    std::array<std::uint16_t, 4> m_gain{};
    std::array<Component, 14> m_merged{};
    std::array<Candidate, 14> m_candidates{};
    int m_candidateCount = 0;
    std::array<std::array<std::uint16_t, 4>, kKindCount> m_bonus{}; // per kind, one per copy
};
}
