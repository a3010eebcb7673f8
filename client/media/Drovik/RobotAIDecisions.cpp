/*
 * Answers the scripts' questions from the state kept by RobotAI.cpp: waits, readiness,
 * winning-tile counts, which claim to make, which tile to discard and random choices. Readiness
 * and winning tests work on per-kind counts built from the user's entries 0-12. Several methods
 * test a case by writing into the user's hand, either entry 13 or an entry of 0-12, and restore it
 * before returning. Some answers depend on an earlier call: CountPlayerTakeMJ stores m_ucChiMode
 * for CountPlayerChea. CountPlayerDesert1MJ sets m_bWindHand, which CountPlayerTakeMJ,
 * CountPlayerCanWhoPro, CountPlayerGun and CountPlayerSoCard read.
 */
#include "Drovik/HandAnalysis.h"
#include "Drovik/RobotAI.h"
#include "Drovik/RobotFailure.h"
#include "Drovik/RobotTrace.h"

#include <Orrin/Exception.h>

#include <algorithm>
#include <string>

namespace Drovik
{
namespace
{
// Gives kNoTile when the list is empty, so callers see no claimable tile.
std::uint8_t LastDiscard(const PlayerRecord& player)
{
    return player.m_ucSeaCardPoint == 0 ? kNoTile : player.m_aucSeaCard[player.m_ucSeaCardPoint - 1];
}

bool IsWait(const PlayerRecord& player, std::uint8_t tile)
{
    // The count is capped at 13 so the search never runs past the wait list. kNoTile is never
    // treated as a wait.
    const auto end = player.m_aucListenCard.begin() + std::min<int>(player.m_ucListenCardPoint, 13);
    return tile != kNoTile && std::find(player.m_aucListenCard.begin(), end, tile) != end;
}

// Searches entries 0 to last inclusive and returns the first match, or -1.
int FirstPosition(const PlayerRecord& player, std::uint8_t tile, int last)
{
    for (int i = 0; i <= last; ++i)
        if (player.m_aucHandCard[i] == tile)
            return i;
    return -1;
}

bool HasTripletMeld(const PlayerRecord& player, std::uint8_t tile)
{
    const auto& melds = player.m_aucOpenCard;
    return std::find(melds.begin(), melds.end(), static_cast<std::uint8_t>(tile + kMeldTriplet)) != melds.end();
}
}

// Checks the side the same way as the other operations before computing that player's waits.
void RobotAI::ComputeWaits(int side)
{
    if (side != 0 && side != 1)
        Refuse(ORRIN_FUNCTION, "side " + std::to_string(side) + " is neither 0 nor 1");
    Drovik::ComputeWaits(m_state.m_players[side]);
}

bool RobotAI::PatternTotalTest(std::uint8_t tile, bool minimumSwitch)
{
    // The candidate is put in entry 13 only while the patterns are evaluated; entry 13 is restored
    // before the total is read, since the total is kept in m_patterns.
    std::uint8_t& drawn = m_state.User().m_aucHandCard[13];
    const std::uint8_t kept = drawn;
    drawn = tile;
    m_patterns.Evaluate(m_state);
    drawn = kept;
    const std::uint8_t total = m_patterns.Total();
    return minimumSwitch ? total != 255 : total != 0;
}

// A tile with no kind is traced and gives false. Seven pairs and the orphans hand return true
// without the pattern test; only the pair-and-sets shape goes through it.
bool RobotAI::CompletesHand(std::uint8_t tile, bool patternTest, bool minimumSwitch)
{
    const std::uint8_t kind = KindOf(tile);
    if (kind == kBadKind)
    {
        TraceOverflow(tile);
        return false;
    }
    KindCounts counts = CountTiles(m_state.User().m_aucHandCard.data(), 13);
    ++counts[kind];
    if (IsSevenPairs(counts) || IsOrphanComplete(counts))
        return true;
    if (!PassesPairAndSets(counts, PairLimit(counts)))
        return false;
    return !patternTest || PatternTotalTest(tile, minimumSwitch);
}

int RobotAI::CountWinningTiles(bool patternTest, bool minimumSwitch)
{
    return CountWinningTiles(patternTest, minimumSwitch, kKindCount);
}

// Counts kinds, not tiles: each kind that completes the hand adds one. The enough limit stops the
// loop early, so a limit of 1 only asks whether any wait exists.
int RobotAI::CountWinningTiles(bool patternTest, bool minimumSwitch, int enough)
{
    const KindCounts hand = CountTiles(m_state.User().m_aucHandCard.data(), 13);
    int found = 0;
    for (int kind = 0; kind < kKindCount && found < enough; ++kind)
    {
        if (CannotComplete(hand, kind))
            continue;
        KindCounts counts = hand;
        ++counts[kind];
        if (IsSevenPairs(counts) || IsOrphanComplete(counts))
            ++found;
        else if (PassesPairAndSets(counts, PairLimit(counts)) &&
                 (!patternTest || PatternTotalTest(TileOfKind(kind), minimumSwitch)))
            ++found;
    }
    return found;
}

bool RobotAI::IsHandReady()
{
    auto& hand = m_state.User().m_aucHandCard;
    // Any meld with a code below kMeldConcealedQuad makes the hand not ready, so only concealed
    // quads are allowed.
    for (std::uint8_t code : m_state.User().m_aucOpenCard)
        if (code != kNoTile && code < kMeldConcealedQuad)
            return false;
    if (CountWinningTiles(true, true, 1) != 0)
        return true;
    // Would the drawn tile, kept in place of one of the hand's tiles, make the hand ready?
    // Without a drawn tile the hand would be one short, which never completes.
    const std::uint8_t drawn = hand[13];
    if (drawn == kNoTile)
        return false;
    bool ready = false;
    // Each occupied entry in turn is replaced by the drawn tile and tested, with the minimum
    // switch off, then restored. The loop stops at the first hand that is ready.
    for (int i = 0; i < 13 && !ready; ++i)
    {
        const std::uint8_t kept = hand[i];
        if (kept == kNoTile)
            continue;
        hand[i] = drawn;
        ready = CountWinningTiles(true, false, 1) != 0;
        hand[i] = kept;
    }
    return ready;
}

std::array<std::uint8_t, 14> RobotAI::GetPlayerTinMJ(const TakeStepRecord& record)
{
    std::array<std::uint8_t, 14> result;
    result.fill(kNoTile);
    auto& hand = m_state.User().m_aucHandCard;
    // The saved copy is restored before each trial and at the end, because IsHandReady also writes
    // into the hand.
    const auto saved = hand;
    if (record.ucCanListen != 0)
    {
        for (int i = 0; i < 13; ++i)
        {
            if (saved[i] == kNoTile)
                continue;
            hand = saved;
            hand[i] = record.play;
            // The drawn tile now sits in the hand; it must not count a second time from entry 13.
            hand[13] = kNoTile;
            // The result holds the tile that was replaced, meaning discarding it keeps the hand
            // ready.
            if (IsHandReady())
                result[i] = saved[i];
            // When the drawn tile equals the tile it replaced, discarding the drawn tile keeps the
            // hand ready too, so entry 13 records it.
            if (record.play == result[i])
                result[13] = record.play;
        }
    }
    hand = saved;
    // Tests the unchanged hand, drawn tile in place, for the case of discarding the drawn tile.
    if (IsHandReady())
        result[13] = record.play;
    hand = saved;
    return result;
}

bool RobotAI::DrawnTileIsComputerWait()
{
    // Recomputes the computer's waits before each test so they reflect its current hand.
    Drovik::ComputeWaits(m_state.Computer());
    return IsWait(m_state.Computer(), m_state.User().m_aucHandCard[13]);
}

bool RobotAI::CanDonDenWho()
{
    return m_state.User().m_bListenFlag && DrawnTileIsComputerWait();
}

// Returns 0 for none, 1 for pon, or a run mode: 2 when the claimed tile is the run's high end, 3
// the middle, 4 the low end. Each option is scored as the sets left after using the tiles, and
// only a strictly higher score replaces the best.
int RobotAI::ChooseChi() const
{
    const std::uint8_t claimed = LastDiscard(m_state.Computer());
    const int k = KindOf(claimed);
    if (k == kBadKind)
        return 0;
    KindCounts hand = CountTiles(m_state.User().m_aucHandCard.data(), 13);
    int best = CountSets(hand);
    int mode = 0;
    if (SuitOfKind(k) != kHonours)
    {
        const int n = NumberOfKind(k);
        auto tryRun = [&](int a, int b, int runMode) {
            if (hand[a] == 0 || hand[b] == 0)
                return;
            --hand[a], --hand[b];
            const int value = 1 + CountSets(hand);
            ++hand[a], ++hand[b];
            if (value > best)
                best = value, mode = runMode;
        };
        // The number limits keep both partners in the claimed tile's suit. For example, k+1 and
        // k+2 need number 6 or lower.
        if (n >= 2)
            tryRun(k - 2, k - 1, 2);
        if (n >= 1 && n <= 7)
            tryRun(k - 1, k + 1, 3);
        if (n <= 6)
            tryRun(k + 1, k + 2, 4);
    }
    if (hand[k] >= 2)
    {
        // Pon is tried only with a pair held, by adding the claimed tile to the counts. It must
        // beat the best so far, including any run.
        ++hand[k];
        if (CountSets(hand) > best)
            return 1;
    }
    return mode;
}

int RobotAI::CountPlayerTakeMJ()
{
    RobotState& s = m_state;
    // In a wind hand, a win comes first. Quad or pon is considered only when the computer's last
    // discard is a wind.
    if (s.m_bWindHand)
    {
        if (s.m_bPlayerCanWho)
            return 1;
        if (IsWindKind(KindOf(LastDiscard(s.Computer()))))
        {
            if (s.m_bPlayerCanGun)
                return 4;
            if (s.m_bPlayerCanPon)
                return 3;
        }
        return 0;
    }
    if (s.m_bPlayerCanWho && !s.m_bWhoOnMySelf)
        return 1;
    const PlayerRecord& user = s.User();
    // No claim is made while the user has waits, has declared ready, or the computer's discard is
    // not open to claims.
    if (user.m_ucListenCardPoint != 0 || user.m_bListenFlag || !s.m_bComputerDesertPlayerCanDo)
        return 0;
    int action = s.m_bPlayerCanGun ? 4 : 0;
    if (s.m_bPlayerCanPon || s.m_bPlayerCanChi)
    {
        // The chosen mode is stored for CountPlayerChea, which must be called after this.
        s.m_ucChiMode = static_cast<std::uint8_t>(ChooseChi());
        if (s.m_ucChiMode == 1)
            action = 3;
        else if (s.m_ucChiMode != 0)
            action = 2;
    }
    return action;
}

std::optional<int> RobotAI::CountPlayerChea()
{
    const PlayerRecord& user = m_state.User();
    const std::uint8_t claimed = LastDiscard(m_state.Computer());
    int partner = -1;
    // The result is the position of the lowest of the user's two run tiles, matching how
    // SetPlayerAction reads it. Mode 2 gives claimed-2, and SetPlayerAction then sees claimed ==
    // h+2.
    switch (m_state.m_ucChiMode)
    {
    case 2:
        partner = claimed - 2;
        break;
    case 3:
        partner = claimed - 1;
        break;
    case 4:
        partner = claimed + 1;
        break;
    default:
    {
        const int k = KindOf(claimed);
        const bool number = k != kBadKind && SuitOfKind(k) != kHonours;
        const KindCounts hand = CountTiles(user.m_aucHandCard.data(), 13);
        // Neighbours stay inside the claimed tile's suit.
        auto held = [&](int step) {
            const int n = NumberOfKind(k) + step;
            return number && n >= 0 && n <= 8 && hand[k + step] != 0;
        };
        // Without a stored run mode, the choice falls back to the neighbours the user holds,
        // trying claimed-2, then claimed-1, then claimed+1.
        if (held(-2) && held(-1))
            partner = claimed - 2;
        else if (held(-1) && held(1))
            partner = claimed - 1;
        else if (!held(-1) && held(1) && held(2))
            partner = claimed + 1;
        else
            ThrowNotImplemented(982, "Drovik::RobotAI::CountPlayerChea");
        break;
    }
    }
    // The range and suit test rejects a partner that falls outside the claimed tile's suit.
    if (partner < 0 || partner > 255 || !IsTile(static_cast<std::uint8_t>(partner)) ||
        SuitOf(static_cast<std::uint8_t>(partner)) != SuitOf(claimed))
        return std::nullopt;
    const int position = FirstPosition(user, static_cast<std::uint8_t>(partner), 12);
    if (position < 0)
        return std::nullopt;
    return position;
}

bool RobotAI::HasHonourWait() const
{
    const PlayerRecord& user = m_state.User();
    if (user.m_ucListenCardPoint == 0)
        return false;
    // The scan stops at the first kNoTile, so only the listed waits are checked.
    for (std::uint8_t wait : user.m_aucListenCard)
    {
        if (wait == kNoTile)
            break;
        if (IsWindKind(KindOf(wait)))
            return true;
    }
    if (user.m_ucListenCardPoint != 1)
        return false;
    const auto& hand = user.m_aucHandCard;
    // With a single wait, the hand counts as waiting on it when entries 0-12 hold exactly one
    // copy.
    return std::count(hand.begin(), hand.begin() + 13, user.m_aucListenCard[0]) == 1;
}

DrawAnswer RobotAI::CountPlayerDesert1MJ()
{
    RobotState& s = m_state;
    PlayerRecord& user = s.User();
    // By default the drawn tile (position 13) is discarded and the action is 0.
    DrawAnswer answer{0, 13};
    s.m_bWindHand = DiscardChooser::IsWindHand(s);
    if (s.m_bWindHand)
    {
        if (!user.m_bListenFlag)
        {
            if (!HasHonourWait())
            {
                Drovik::ComputeWaits(user);
                answer.play = ChooseDiscard();
            }
            // Win takes priority over ready, which takes priority over quad. The quad is offered
            // only if one of kinds 27-30 is held four times among all 14 entries.
            if (s.m_bPlayerCanWho)
                answer.iPlayerAction = 1;
            else if (s.m_bPlayerCanListen && HasHonourWait())
                answer.iPlayerAction = 3;
            else if (s.m_bPlayerCanGun)
            {
                const KindCounts held = CountTiles(user.m_aucHandCard.data(), 14);
                if (std::any_of(held.begin() + 27, held.begin() + 31, [](std::uint8_t n) { return n == 4; }))
                    answer.iPlayerAction = 2;
            }
        }
        else
        {
            // Once ready, each later assignment overrides the earlier one, so win beats quad and
            // quad beats letting the computer's wait go.
            if (DrawnTileIsComputerWait())
                answer.iPlayerAction = 4;
            if (s.m_bPlayerCanGun)
                answer.iPlayerAction = 2;
            if (s.m_bPlayerCanWho)
                answer.iPlayerAction = 1;
        }
        return answer;
    }

    Drovik::ComputeWaits(user);
    if (!user.m_bListenFlag)
    {
        // A waiting hand keeps its tiles and lets the drawn one go.
        if (user.m_ucListenCardPoint == 0)
            answer.play = ChooseDiscard();
        if (s.m_bPlayerCanWho)
            answer.iPlayerAction = 1;
        else if (s.m_bPlayerCanListen)
            answer.iPlayerAction = 3;
        else if (s.m_bPlayerCanGun && s.m_bComputerDesertPlayerCanDo)
            answer.iPlayerAction = 2;
    }
    else
    {
        // The computer-wait answer is given only while both discard lists are under 20.
        if (DrawnTileIsComputerWait() && user.m_ucSeaCardPoint < 20 && s.Computer().m_ucSeaCardPoint < 20)
            answer.iPlayerAction = 4;
        if (s.m_bPlayerCanGun)
            answer.iPlayerAction = 2;
        if (s.m_bPlayerCanWho)
            answer.iPlayerAction = 1;
    }
    return answer;
}

int RobotAI::CountPlayerDesert2MJ()
{
    const int position = ChooseDiscard();
    // Position 13 is mapped to 12, so the answer is always an entry of the hand.
    return position == 13 ? 12 : position;
}

std::optional<int> RobotAI::CountPlayerCanWhoPro()
{
    const int side = m_state.m_iTakeSide;
    // 2 when the user drew. 3 when the computer had the turn and it is a wind hand or
    // m_bWhoOnMySelf is off, otherwise 0. Any other m_iTakeSide gives no value.
    if (side == 0)
        return 2;
    if (side != 1)
        return std::nullopt;
    return m_state.m_bWindHand || !m_state.m_bWhoOnMySelf ? 3 : 0;
}

std::optional<int> RobotAI::CountPlayerGun()
{
    const PlayerRecord& user = m_state.User();
    const auto& hand = user.m_aucHandCard;
    const int side = m_state.m_iTakeSide;
    if (m_state.m_bWindHand)
    {
        // In a wind hand the codes 0x30-0x33 are tried first, and the first that qualifies gives
        // the position of its first copy.
        for (std::uint8_t wind = 0x30; wind <= 0x33; ++wind)
        {
            const auto held = std::count(hand.begin(), hand.end(), wind);
            const bool qualifies = side == 0   ? held == 4 || (held == 1 && HasTripletMeld(user, wind))
                                   : side == 1 ? held == 3 && LastDiscard(m_state.Computer()) == wind
                                               : false;
            if (qualifies)
                return FirstPosition(user, wind, 13);
        }
    }
    std::optional<int> place;
    // When the user is ready, the drawn tile's first position is the default answer.
    if (user.m_bListenFlag && IsTile(hand[13]))
        place = FirstPosition(user, hand[13], 13);
    if (side == 0)
    {
        for (int j = 0; j < 14; ++j)
        {
            const std::uint8_t t = hand[j];
            if (t == kNoTile)
                continue;
            if (j < 13)
            {
                // Copies are counted after j only, so the first copy of a four-of-a-kind returns
                // at once. Entries with one or two later copies are skipped.
                const auto more = std::count(hand.begin() + j + 1, hand.end(), t);
                if (more == 3)
                    return j;
                if (more == 1 || more == 2)
                    continue;
            }
            // A tile matching a triplet meld becomes the answer; a later match overrides an
            // earlier one.
            if (HasTripletMeld(user, t))
                place = j;
        }
    }
    else if (side == 1)
    {
        const std::uint8_t claimed = LastDiscard(m_state.Computer());
        const int position = IsTile(claimed) ? FirstPosition(user, claimed, 13) : -1;
        if (position >= 0)
            place = position;
    }
    return place;
}

std::optional<std::uint8_t> RobotAI::CountPlayerSoCard()
{
    PlayerRecord& user = m_state.User();
    Drovik::ComputeWaits(user);
    const auto& allowedKinds = m_state.m_aucCanSoCard;
    auto allowed = [&](std::uint8_t tile) {
        const std::uint8_t kind = KindOf(tile);
        return kind != kBadKind && allowedKinds[kind] != 0;
    };
    // The first wait is offered when its kind is allowed.
    const std::uint8_t firstWait = user.m_aucListenCard[0];
    if (allowed(firstWait))
        return firstWait;
    if (m_state.m_bWindHand)
    {
        int choice = -1;
        // Later loops overwrite the choice, so an allowed kind in 0-26 wins over the others. Kinds
        // 31-33 are considered only when the draw is below 100 of 700 values, about one time in
        // seven.
        for (int k = 27; k <= 30; ++k)
            if (allowedKinds[k] != 0)
                choice = k;
        if (m_random(0, 699) < 100)
            for (int k = 31; k <= 33; ++k)
                if (allowedKinds[k] != 0)
                    choice = k;
        for (int k = 0; k < 27; ++k)
            if (allowedKinds[k] != 0)
                choice = k;
        if (choice >= 0)
            return TileOfKind(choice);
    }
    std::array<bool, 14> drawn{};
    for (int round = 0; round < 14; ++round)
    {
        // A position already drawn is replaced by the first one not yet drawn, so 14 rounds visit
        // every entry once.
        int position = static_cast<int>(m_random(0, 0xFFFFFFFFu) % 14);
        if (drawn[position])
            position = static_cast<int>(std::find(drawn.begin(), drawn.end(), false) - drawn.begin());
        drawn[position] = true;
        const std::uint8_t tile = user.m_aucHandCard[position];
        if (allowed(tile))
            return tile;
    }
    // The first allowed kind is the last resort; an empty value means no kind is allowed.
    for (int k = 0; k < kKindCount; ++k)
        if (allowedKinds[k] != 0)
            return TileOfKind(k);
    return std::nullopt;
}

int RobotAI::CountPlayerListenGun() const
{
    const auto& hand = m_state.User().m_aucHandCard;
    // Gives 1 when the drawn tile matches a tile in entries 0-12.
    return hand[13] != kNoTile && std::find(hand.begin(), hand.begin() + 13, hand[13]) != hand.begin() + 13 ? 1 : 0;
}

int RobotAI::CountLastChancePro()
{
    const auto& over = m_state.m_aucLastChanceOverCard;
    for (;;)
    {
        // Draws digits 0-9 until one is not in the list. The loop returns as soon as some digit is
        // absent.
        const std::uint32_t number = m_random(0, 0xFFFFFFFFu) % 10;
        if (std::find(over.begin(), over.end(), number) == over.end())
            return static_cast<int>(number);
    }
}

bool RobotAI::PlayerCanOnGun(std::uint8_t tile)
{
    const auto& hand = m_state.User().m_aucHandCard;
    KindCounts counts{};
    // Only entries 0-12 are counted. A tile with no kind is traced and makes the answer false.
    for (int i = 0; i < 13; ++i)
    {
        if (hand[i] == kNoTile)
            continue;
        const std::uint8_t kind = KindOf(hand[i]);
        if (kind == kBadKind)
        {
            TraceOverflow(hand[i]);
            return false;
        }
        ++counts[kind];
    }
    if (tile != kNoTile)
    {
        const std::uint8_t kind = KindOf(tile);
        if (kind == kBadKind)
        {
            TraceOverflow(tile);
            return false;
        }
        // Three held copies plus the tile make four.
        if (counts[kind] >= 3)
            return true;
    }
    return std::find(counts.begin(), counts.end(), 4) != counts.end();
}

bool RobotAI::PlayerCanPonGun(std::uint8_t tile) const
{
    if (tile == kNoTile)
        return false;
    const auto& melds = m_state.User().m_aucOpenCard;
    return std::any_of(melds.begin(), melds.end(), [tile](std::uint8_t code) {
        // The meld's tile is compared with the tile's low six bits.
        return code != kNoTile && MeldType(code) == kMeldTriplet && MeldTile(code) == (tile & 0x3F);
    });
}
}
