#pragma once

#include "Drovik/Tile.h"

#include <array>
#include <cstdint>

namespace Drovik
{
// One side at the table. Side 0 is the user at this client, side 1 the computer opponent.
struct PlayerRecord
{
    // Entries 0-12 sorted ascending, empty entries (255) last; entry 13 the tile just drawn.
    std::array<std::uint8_t, 14> m_aucHandCard;
    // For meld k made by a chi claim, the claimed tile.
    std::array<std::uint8_t, 4> m_aucCheaCard;
    // Meld codes in the order the melds were made.
    std::array<std::uint8_t, 4> m_aucOpenCard;
    std::uint8_t m_ucOpenCardPoint;
    std::array<std::uint8_t, 20> m_aucSeaCard;
    std::uint8_t m_ucSeaCardPoint;
    // The tiles the hand waits on, 255 after the last.
    std::array<std::uint8_t, 13> m_aucListenCard;
    std::uint8_t m_ucListenCardPoint;
    // The side has declared ready.
    bool m_bListenFlag;

    PlayerRecord() { Reset(); }
    void Reset();
    // Sorts entries 0-12; entry 13 stays where it is.
    void SortHand();
};

// Everything the robot knows about the table. Plain data: the operations of RobotAI change it,
// and the script binding reads it back field by field.
struct RobotState
{
    bool m_bWhoOnMySelf = false;
    bool m_bComputerDesertPlayerCanDo = false;
    bool m_bPlayDup = false;
    std::array<PlayerRecord, 2> m_players;
    std::array<std::uint8_t, 9> m_aucDolaCard;
    std::uint8_t m_ucDolaCardPoint;
    bool m_bPlayerCanChi;
    bool m_bPlayerCanPon;
    bool m_bPlayerCanGun;
    bool m_bPlayerCanListen;
    bool m_bPlayerCanWho;
    // Non-zero allows the kind for the forced discard choice.
    std::array<std::uint8_t, kKindCount> m_aucCanSoCard;
    int m_iTakeSide;
    std::array<std::uint8_t, 3> m_aucLastChanceOverCard;
    std::uint8_t m_ucLastChanceOverPoint;
    // The claim variant last chosen for a discard of the computer: 0 none, 1 triplet, 2 run with
    // the claimed tile highest, 3 in the middle, 4 lowest.
    std::uint8_t m_ucChiMode = 0;
    // The user plays for a hand of winds.
    bool m_bWindHand = false;

    RobotState() { InitVariable(); }

    // Start of a hand: every tile and meld entry empty, every count and claim flag 0. The mode
    // bytes set by the scripts and the robot's own modes are kept.
    void InitVariable();

    PlayerRecord& User() { return m_players[0]; }
    const PlayerRecord& User() const { return m_players[0]; }
    PlayerRecord& Computer() { return m_players[1]; }
    const PlayerRecord& Computer() const { return m_players[1]; }
};
}
