/*
 * Applies what happens at the table to the shared RobotState: hands, draws, discards, the user's
 * and the computer's claims, quads and the sides' exchange of places. Each operation runs its
 * side, position and list-room checks before it writes anything, so a refused call changes
 * nothing. A claim takes the tile from the other side's discard list with PopDiscard. It then
 * records the meld in m_aucOpenCard as a code built from a tile plus a kMeld offset, and stores
 * the claimed tile in m_aucCheaCard at the same index. Entry 13 of a hand holds the drawn tile.
 * Most operations end with SortHand.
 */
#include "Drovik/RobotAI.h"

#include "Drovik/RobotFailure.h"

#include <Orrin/Exception.h>
#include <Orrin/Random.h>

#include <algorithm>
#include <string>

namespace Drovik
{
namespace
{
// Side 0 is the user and side 1 the computer. Any other value is refused under the caller's
// function name, before anything is written.
void CheckSide(int side, std::string_view function)
{
    if (side != 0 && side != 1)
        Refuse(function, "side " + std::to_string(side) + " is neither 0 nor 1");
}

// Entries 0-12 are the hand's tiles and entry 13 is the drawn tile, so 13 is a valid position.
void CheckPosition(int position, std::string_view function)
{
    if (position < 0 || position > 13)
        Refuse(function, "hand position " + std::to_string(position) + " is outside 0-13");
}

// m_ucOpenCardPoint counts melds and is the index AppendMeld writes next, so this check keeps that
// write inside the meld list.
void CheckMeldRoom(const PlayerRecord& player, std::string_view function)
{
    if (player.m_ucOpenCardPoint >= 4)
        Refuse(function, "the side already has 4 melds");
}

// Guards the write at m_ucSeaCardPoint that follows in each caller.
void CheckDiscardRoom(const PlayerRecord& player, std::string_view function)
{
    if (player.m_ucSeaCardPoint >= 20)
        Refuse(function, "the side already has 20 discards");
}

// The lowest tile of a run: a number tile of number 0-6.
bool IsRunStart(int tile)
{
    // The range test comes before the narrowing cast, so a value such as -1 (no run found by
    // SetPlayerAction) is rejected instead of wrapping to 255. Requiring number 6 or lower keeps
    // low+1 and low+2 in the same suit: a claim of number 7 below a held 8 gives low 7 and is
    // refused.
    return tile >= 0 && tile < 256 && IsTile(static_cast<std::uint8_t>(tile)) &&
           SuitOf(static_cast<std::uint8_t>(tile)) != kHonours && NumberOf(static_cast<std::uint8_t>(tile)) <= 6;
}

// No bound check here; every caller runs CheckMeldRoom first on any path that appends.
void AppendMeld(PlayerRecord& player, std::uint8_t code)
{
    player.m_aucOpenCard[player.m_ucOpenCardPoint++] = code;
}

// Removes the first entry 0-12 holding the tile.
void RemoveTile(PlayerRecord& player, int tile)
{
    auto& hand = player.m_aucHandCard;
    // Only entries 0-12 are searched, so the drawn tile in entry 13 is never removed. One call
    // clears one copy, which is why a pon calls it twice.
    const auto it = std::find(hand.begin(), hand.begin() + 13, tile);
    if (it != hand.begin() + 13)
        *it = kNoTile;
}

// Takes the side's last discard; an empty list gives no tile and stays as it is.
std::uint8_t PopDiscard(PlayerRecord& player)
{
    if (player.m_ucSeaCardPoint == 0)
        return kNoTile;
    // The pre-decrement makes the count index the last filled entry. That entry is then cleared,
    // so the list stays filled only below the count.
    std::uint8_t& last = player.m_aucSeaCard[--player.m_ucSeaCardPoint];
    const std::uint8_t tile = last;
    last = kNoTile;
    return tile;
}

// Gives the meld's index so a quad can overwrite its triplet in place, or -1 when no meld has that
// code.
int FindMeld(const PlayerRecord& player, std::uint8_t code)
{
    const auto it = std::find(player.m_aucOpenCard.begin(), player.m_aucOpenCard.end(), code);
    return it == player.m_aucOpenCard.end() ? -1 : static_cast<int>(it - player.m_aucOpenCard.begin());
}

// The lambda is mutable so the captured generator's state advances between draws.
RobotAI::RandomRange SeededRandom()
{
    return [random = Orrin::Random()](
               std::uint32_t low, std::uint32_t high) mutable { return random.NextUint(low, high); };
}
}

// Delegates to the injecting constructor with the default generator.
RobotAI::RobotAI() : RobotAI(SeededRandom())
{}

// The decision code draws through m_random in CountPlayerSoCard and CountLastChancePro.
RobotAI::RobotAI(RandomRange random) : m_random(std::move(random))
{}

void RobotAI::SetDolaCard(std::uint8_t tile)
{
    // The list's size bounds the count; the write below uses the checked count and then advances
    // it.
    if (m_state.m_ucDolaCardPoint >= m_state.m_aucDolaCard.size())
        Refuse(ORRIN_FUNCTION, "there are already 9 dora tiles");
    m_state.m_aucDolaCard[m_state.m_ucDolaCardPoint++] = tile;
}

void RobotAI::SetLastChanceOverCard(std::uint8_t number)
{
    if (m_state.m_ucLastChanceOverPoint >= m_state.m_aucLastChanceOverCard.size())
        Refuse(ORRIN_FUNCTION, "there are already 3 numbers");
    m_state.m_aucLastChanceOverCard[m_state.m_ucLastChanceOverPoint++] = number;
}

// Copies all 14 entries, including the drawn-tile slot, before sorting.
void RobotAI::SetUserHandCard(int side, const std::array<std::uint8_t, 14>& tiles)
{
    CheckSide(side, ORRIN_FUNCTION);
    PlayerRecord& player = m_state.m_players[side];
    player.m_aucHandCard = tiles;
    player.SortHand();
}

void RobotAI::SetUserListenFlag(int side, bool ready)
{
    CheckSide(side, ORRIN_FUNCTION);
    m_state.m_players[side].m_bListenFlag = ready;
}

// m_iTakeSide is read later by CountPlayerDonden, CountPlayerCanWhoPro and CountPlayerGun.
void RobotAI::SetUserTakeCard(int side, std::uint8_t tile)
{
    CheckSide(side, ORRIN_FUNCTION);
    m_state.m_iTakeSide = side;
    if (side == 0)
        m_state.User().m_aucHandCard[13] = tile;
    else // the computer's draw is known only once the user has declared ready
        m_state.Computer().m_aucHandCard[13] = m_state.User().m_bListenFlag ? tile : kNoTile;
}

void RobotAI::SetPlayerDesert1MJ(int position)
{
    DiscardUserTile(position, true, ORRIN_FUNCTION);
}

void RobotAI::SetPlayerDesert2MJ(int position)
{
    DiscardUserTile(position, false, ORRIN_FUNCTION);
}

// The position, discard room and an occupied entry are all checked before the first write.
// Discarding entry 13 itself with drawnTakesThePlace copies hand[13] onto itself and then clears
// it, so the drawn tile leaves and slot 13 is emptied.
void RobotAI::DiscardUserTile(int position, bool drawnTakesThePlace, std::string_view function)
{
    CheckPosition(position, function);
    PlayerRecord& user = m_state.User();
    CheckDiscardRoom(user, function);
    auto& hand = user.m_aucHandCard;
    if (hand[position] == kNoTile)
        Refuse(function, "hand position " + std::to_string(position) + " holds no tile");
    user.m_aucSeaCard[user.m_ucSeaCardPoint++] = hand[position];
    hand[position] = drawnTakesThePlace ? hand[13] : kNoTile;
    if (drawnTakesThePlace)
        hand[13] = kNoTile;
    user.SortHand();
}

// A type other than 0, 1 or 2 falls to the default case and changes nothing.
void RobotAI::SetPlayerAction(int type, int position)
{
    CheckPosition(position, ORRIN_FUNCTION);
    PlayerRecord& user = m_state.User();
    PlayerRecord& computer = m_state.Computer();
    auto& hand = user.m_aucHandCard;
    switch (type)
    {
    case 0:
    { // chi
        CheckMeldRoom(user, ORRIN_FUNCTION);
        const int claimed = PopDiscard(computer);
        // Indexed by the meld count before AppendMeld increments it, so the claimed tile shares
        // its index with the new meld.
        user.m_aucCheaCard[user.m_ucOpenCardPoint] = static_cast<std::uint8_t>(claimed);
        const int h = hand[position];
        int low = -1, first = -1, second = -1;
        // h is the hand tile at the position. Example: h number 5 and claimed 4 gives the run
        // 4-5-6, so 5 and 6 leave the hand. Claimed 6 gives 5-6-7 with 5 and 7 removed. Claimed 7
        // gives 5-6-7 with 5 and 6 removed.
        if (claimed == h - 1)
            low = claimed, first = h, second = h + 1;
        else if (claimed == h + 1)
            low = h, first = h, second = h + 2;
        else if (claimed == h + 2)
            low = h, first = h, second = h + 1;
        // Only a run inside one number suit is a meld.
        if (IsRunStart(low))
        {
            AppendMeld(user, static_cast<std::uint8_t>(low));
            RemoveTile(user, first);
            RemoveTile(user, second);
        }
        user.SortHand();
        break;
    }
    case 1:
    { // pon
        CheckMeldRoom(user, ORRIN_FUNCTION);
        const std::uint8_t claimed = PopDiscard(computer);
        if (IsTile(claimed))
        {
            // The meld code is the tile plus kMeldTriplet, and the two held copies leave entries
            // 0-12.
            AppendMeld(user, static_cast<std::uint8_t>(claimed + kMeldTriplet));
            RemoveTile(user, claimed);
            RemoveTile(user, claimed);
        }
        user.SortHand();
        break;
    }
    case 2:
    { // quad
        const std::uint8_t t = hand[position];
        // Copies are counted over all 14 entries, so a drawn copy counts. One copy with a triplet
        // meld extends it, three copies take the discard, and four are concealed.
        const int held = IsTile(t) ? static_cast<int>(std::count(hand.begin(), hand.end(), t)) : 0;
        const int triplet = FindMeld(user, static_cast<std::uint8_t>(t + kMeldTriplet));
        // Refused before any write, like the meld-room check below, which is needed only when a
        // new meld is appended.
        if (held == 1 && triplet < 0)
            Refuse(ORRIN_FUNCTION, "no triplet to extend into a quad");
        if (held == 3 || held == 4)
            CheckMeldRoom(user, ORRIN_FUNCTION);
        if (held == 1)
        {
            // The triplet's code is overwritten in place, so the meld count does not change.
            user.m_aucOpenCard[triplet] = static_cast<std::uint8_t>(t + kMeldQuad);
            hand[position] = kNoTile;
        }
        else if (held == 3)
        {
            AppendMeld(user, static_cast<std::uint8_t>(t + kMeldQuad));
            // Every copy of the claimed tile in entries 0-12 is cleared; with three held and the
            // claim matching, this empties the three held copies.
            const std::uint8_t claimed = PopDiscard(computer);
            if (IsTile(claimed))
                std::replace(hand.begin(), hand.begin() + 13, claimed, kNoTile);
        }
        else if (held == 4)
        {
            AppendMeld(user, static_cast<std::uint8_t>(t + kMeldConcealedQuad));
            // Entry 13 is cleared as well, since the drawn copy may be one of the four.
            std::replace(hand.begin(), hand.end(), t, kNoTile);
        }
        else
            ThrowNotImplemented(698, "Drovik::RobotAI::SetPlayerAction");
        // The drawn tile fills the emptied position so the hand keeps no gap before sorting.
        if (hand[13] != kNoTile)
        {
            hand[position] = hand[13];
            hand[13] = kNoTile;
        }
        user.SortHand();
        break;
    }
    default:
        break;
    }
}

// Only the user's own draw updates the flags. Chi and pon are cleared because nothing can be
// claimed after one's own draw. The quad flag comes from ucIfListenGun once the user has declared
// ready.
void RobotAI::SetPlayerCanDoWithTakeAndChangeStep(int side, const TakeStepRecord& record)
{
    CheckSide(side, ORRIN_FUNCTION);
    if (side != 0)
        return;
    m_state.m_bPlayerCanChi = m_state.m_bPlayerCanPon = false;
    m_state.m_bPlayerCanListen = record.ucCanListen != 0;
    m_state.m_bPlayerCanWho = record.ucCanWho != 0;
    m_state.m_bPlayerCanGun = (m_state.User().m_bListenFlag ? record.ucIfListenGun : record.ucCanGun) != 0;
}

// Only the computer's discard (side 1) updates the flags, and declaring ready is not possible
// then.
void RobotAI::SetPlayerCanDoWithDesertAndChangeStep(int side, const DesertStepRecord& record)
{
    CheckSide(side, ORRIN_FUNCTION);
    if (side != 1)
        return;
    m_state.m_bPlayerCanListen = false;
    m_state.m_bPlayerCanChi = record.ucCanChea != 0;
    m_state.m_bPlayerCanPon = record.ucCanPon != 0;
    m_state.m_bPlayerCanGun = record.ucCanGun != 0;
    m_state.m_bPlayerCanWho = record.ucCanWho != 0;
}

void RobotAI::SetPlayerListenCard(const ListenStateRecord& record)
{
    PlayerRecord& user = m_state.User();
    PlayerRecord& computer = m_state.Computer();
    // When the record says the user is still ready, the user's waits and the computer's 13 tiles
    // and melds are copied in.
    if (record.IfStillListen != 0)
    {
        user.m_bListenFlag = true;
        user.m_aucListenCard = record.UserListenMJ;
        std::copy(record.CompPlay.begin(), record.CompPlay.begin() + 13, computer.m_aucHandCard.begin());
        computer.SortHand();
        computer.m_aucCheaCard = record.CompChea;
        computer.m_aucOpenCard = record.CompOpen;
    }
    // The wait count is always recounted as the entries before the first kNoTile. Waits of two
    // tiles followed by kNoTile give a count of 2.
    const auto end = std::find(user.m_aucListenCard.begin(), user.m_aucListenCard.end(), kNoTile);
    user.m_ucListenCardPoint = static_cast<std::uint8_t>(end - user.m_aucListenCard.begin());
}

// The check order means a full discard list or a non-tile value is refused before the hand
// changes.
void RobotAI::CountComputerDesertMJ(std::uint8_t tile)
{
    PlayerRecord& computer = m_state.Computer();
    CheckDiscardRoom(computer, ORRIN_FUNCTION);
    if (!IsTile(tile))
        Refuse(ORRIN_FUNCTION, std::to_string(tile) + " is not a tile");
    auto& hand = computer.m_aucHandCard;
    const auto it = std::find(hand.begin(), hand.end(), tile);
    // The discarded tile's entry takes the drawn tile. If the drawn tile itself was discarded, it
    // overwrites its own copy and is then cleared. If the tile is not found, only entry 13 is
    // cleared.
    if (it != hand.end())
        *it = hand[13];
    hand[13] = kNoTile;
    computer.m_aucSeaCard[computer.m_ucSeaCardPoint++] = tile;
    computer.SortHand();
}

// record.play is the run's lowest tile. The user's last discard b is popped, and the two run tiles
// other than b leave the computer's hand.
void RobotAI::CountComputerCheaMJ(const ComputerClaimRecord& record)
{
    PlayerRecord& computer = m_state.Computer();
    CheckMeldRoom(computer, ORRIN_FUNCTION);
    const int d = record.play;
    if (!IsRunStart(d))
        Refuse(ORRIN_FUNCTION, std::to_string(d) + " is not the lowest tile of a run");
    const int b = PopDiscard(m_state.User());
    if (b == d)
        RemoveTile(computer, d + 1), RemoveTile(computer, d + 2);
    else if (b == d + 1)
        RemoveTile(computer, d), RemoveTile(computer, d + 2);
    else if (b == d + 2)
        RemoveTile(computer, d), RemoveTile(computer, d + 1);
    computer.m_aucCheaCard[computer.m_ucOpenCardPoint] = static_cast<std::uint8_t>(b);
    AppendMeld(computer, static_cast<std::uint8_t>(d));
    computer.SortHand();
}

void RobotAI::CountComputerPonMJ(const ComputerClaimRecord& record)
{
    PlayerRecord& computer = m_state.Computer();
    CheckMeldRoom(computer, ORRIN_FUNCTION);
    const std::uint8_t t = record.play;
    if (!IsTile(t))
        Refuse(ORRIN_FUNCTION, std::to_string(t) + " is not a tile");
    // The popped tile is not needed; the meld code already comes from record.play.
    PopDiscard(m_state.User());
    AppendMeld(computer, static_cast<std::uint8_t>(t + kMeldTriplet));
    RemoveTile(computer, t);
    RemoveTile(computer, t);
    computer.SortHand();
}

// iCompGunMode 0 appends a concealed quad and 1 upgrades an existing triplet. All refusals,
// including the dora-list room, come before the first write.
void RobotAI::CountComputerGunMJ(const ComputerClaimRecord& record)
{
    PlayerRecord& computer = m_state.Computer();
    const std::uint8_t t = record.play;
    if (!IsTile(t))
        Refuse(ORRIN_FUNCTION, std::to_string(t) + " is not a tile");
    const int triplet = FindMeld(computer, static_cast<std::uint8_t>(t + kMeldTriplet));
    if (record.iCompGunMode == 0)
        CheckMeldRoom(computer, ORRIN_FUNCTION);
    if (record.iCompGunMode == 1 && triplet < 0)
        Refuse(ORRIN_FUNCTION, "no triplet to extend into a quad");
    if (m_state.m_ucDolaCardPoint >= m_state.m_aucDolaCard.size())
        Refuse(ORRIN_FUNCTION, "there are already 9 dora tiles");

    if (record.iCompGunMode == 0)
        AppendMeld(computer, static_cast<std::uint8_t>(t + kMeldConcealedQuad));
    else if (record.iCompGunMode == 1)
        computer.m_aucOpenCard[triplet] = static_cast<std::uint8_t>(t + kMeldQuad);
    auto& hand = computer.m_aucHandCard;
    // Every copy in all 14 entries is cleared. The drawn tile then moves into the first empty
    // entry of 0-12.
    std::replace(hand.begin(), hand.end(), t, kNoTile);
    const auto empty = std::find(hand.begin(), hand.begin() + 13, kNoTile);
    if (empty != hand.begin() + 13)
        *empty = hand[13];
    hand[13] = kNoTile;
    computer.SortHand();
    // The new dora and the replacement draw are written after sorting, so the replacement stays in
    // entry 13 as the drawn tile.
    m_state.m_aucDolaCard[m_state.m_ucDolaCardPoint++] = record.ucCompNewDola;
    hand[13] = record.ucCompTakeMJ;
}

// The record fills the computer's hand and melds, then the two players' records are exchanged.
void RobotAI::CountPlayerDonden(const DondenRecord& record)
{
    PlayerRecord& computer = m_state.Computer();
    std::copy(record.play.begin(), record.play.end(), computer.m_aucHandCard.begin());
    computer.m_aucCheaCard = record.chea;
    computer.m_aucOpenCard = record.open;
    std::swap(m_state.m_players[0], m_state.m_players[1]);
    PlayerRecord& user = m_state.User();
    PlayerRecord& other = m_state.Computer();
    user.SortHand();
    other.SortHand();
    // After the exchange, if the user had drawn, that drawn tile now sits with the other side and
    // is moved back to the user's entry 13.
    if (m_state.m_iTakeSide == 0)
    {
        user.m_aucHandCard[13] = other.m_aucHandCard[13];
        other.m_aucHandCard[13] = kNoTile;
    }
    // While the user is not ready, the other side's tiles are hidden again as kNoTile.
    if (!user.m_bListenFlag)
        std::fill(other.m_aucHandCard.begin(), other.m_aucHandCard.begin() + 13, kNoTile);
    m_state.m_bPlayerCanChi = m_state.m_bPlayerCanPon = false;
    m_state.m_bPlayerCanListen = record.ucCanListen != 0;
    m_state.m_bPlayerCanWho = record.ucCanWho != 0;
    m_state.m_bPlayerCanGun = (user.m_bListenFlag ? record.ucIfListenGun : record.ucCanGun) != 0;
}

// The position is checked first, so entry 13 can be read but 14 is refused.
std::uint8_t RobotAI::GetPlayerHandCard(int position) const
{
    CheckPosition(position, ORRIN_FUNCTION);
    return m_state.User().m_aucHandCard[position];
}
}
