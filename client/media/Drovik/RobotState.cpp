/*
 * Resets one side's record, or the whole table, to an empty hand, and sorts a side's thirteen held
 * tiles.
 */
#include "Drovik/RobotState.h"

#include <algorithm>

namespace Drovik
{
void PlayerRecord::Reset()
{
    m_aucHandCard.fill(kNoTile);
    m_aucCheaCard.fill(kNoTile);
    m_aucOpenCard.fill(kNoTile);
    m_ucOpenCardPoint = 0;
    m_aucSeaCard.fill(kNoTile);
    m_ucSeaCardPoint = 0;
    m_aucListenCard.fill(kNoTile);
    m_ucListenCardPoint = 0;
    m_bListenFlag = false;
}

void PlayerRecord::SortHand()
{
    // kNoTile is 255, the largest byte, so std::sort always places empty entries after every tile.
    std::sort(m_aucHandCard.begin(), m_aucHandCard.begin() + 13);
}

void RobotState::InitVariable()
{
    for (PlayerRecord& player : m_players)
        player.Reset();
    m_aucDolaCard.fill(kNoTile);
    m_ucDolaCardPoint = 0;
    m_bPlayerCanChi = m_bPlayerCanPon = m_bPlayerCanGun = m_bPlayerCanListen = m_bPlayerCanWho = false;
    m_aucCanSoCard.fill(kNoTile);
    m_iTakeSide = 0;
    m_aucLastChanceOverCard.fill(kNoTile);
    m_ucLastChanceOverPoint = 0;
}
}
