/*
 * Decides, on per-kind tile counts, whether a hand splits into sets, is complete, or waits on one
 * more tile, and lists those waits for a player. Per-suit checks do the work. SuitSplits removes
 * sets greedily on a copy. PassesPairAndSets uses suit totals modulo 3 to find the one suit that
 * must hold the pair. NumberSuitShape searches every order of removal to name what a suit leaves
 * over. ClassifyReadyForm combines the four suit shapes into a ready form, and ComputeWaits then
 * tries each tile against that form and writes the player's wait list and its count.
 */
#include "Drovik/HandAnalysis.h"

#include "Drovik/RobotTrace.h"

#include <algorithm>
#include <cstring>

namespace Drovik
{
namespace
{
constexpr int SuitLength(int suit)
{
    // The honour suit has 7 kinds and each number suit 9; a kind's index is suit * 9 + n
    // throughout this file.
    return suit == kHonours ? 7 : 9;
}

// One suit splits into sets (greedy, as SplitsIntoSets). Works on a copy.
bool SuitSplits(const std::uint8_t* suitCounts, int suit)
{
    const int length = SuitLength(suit);
    std::uint8_t c[9];
    // For honours only entries 0-6 are copied and read: the run test below returns before it looks
    // at n + 1.
    std::memcpy(c, suitCounts, length);
    for (int n = 0; n < length; ++n)
    {
        while (c[n] != 0)
        {
            // Triplets go first at the lowest kind. A remaining 1 or 2 can only be the bottom of a
            // run, since every lower kind is already empty. Example: counts 4,1,1 at numbers 0-2
            // lose a triplet, then the run 0-1-2, and split.
            if (c[n] >= 3)
            {
                c[n] -= 3;
                continue;
            }
            // A number above 6 has no room for a run inside the suit.
            if (suit == kHonours || n > 6 || c[n + 1] == 0 || c[n + 2] == 0)
                return false;
            --c[n];
            --c[n + 1];
            --c[n + 2];
        }
    }
    return true;
}

int SuitTotal(const KindCounts& counts, int suit)
{
    int total = 0;
    for (int n = 0; n < SuitLength(suit); ++n)
        total += counts[suit * 9 + n];
    return total;
}

// What the tiles left in a number suit are, once no set can be taken out.
int LeftoverShape(const std::uint8_t* c)
{
    // This is reached only when no triplet or run can be removed, so every count here is 1 or 2.
    // lowSingle and highSingle bound the kinds holding one tile.
    int total = 0, kinds = 0, pairs = 0, lowSingle = -1, highSingle = -1;
    for (int n = 0; n < 9; ++n)
    {
        if (c[n] == 0)
            continue;
        total += c[n];
        ++kinds;
        if (c[n] == 2)
            ++pairs;
        if (c[n] == 1)
        {
            if (lowSingle < 0)
                lowSingle = n;
            highSingle = n;
        }
    }
    if (total == 0)
        return kShapeSets;
    if (total == 1)
        return kShapeSingle;
    if (total == 2 && kinds == 1)
        return kShapePair;
    // Two singles count as a partial only when they are within two numbers: singles at 3 and 5
    // give a partial, while singles at 2 and 6 are unusable.
    if (total == 2 && kinds == 2)
        return highSingle - lowSingle <= 2 ? kShapePartial : kShapeUnusable;
    if (total == 4 && kinds == 2)
        return kShapeTwoPairs;
    // A pair plus two singles, where the singles must again lie within two numbers.
    if (total == 4 && kinds == 3 && pairs == 1)
        return highSingle - lowSingle <= 2 ? kShapePairPartial : kShapeUnusable;
    return kShapeUnusable;
}

// Search over every way to take sets out of a number suit (counts restored on return).
int NumberSuitShape(std::uint8_t* c)
{
    // At each level only the lowest kind holding 3 or more is tried as a triplet; higher triplets
    // are reached in the deeper calls.
    int tripletAt = -1;
    for (int n = 0; n < 9 && tripletAt < 0; ++n)
        if (c[n] >= 3)
            tripletAt = n;

    int shape = kShapeUnusable;
    bool tried = false;
    // The first usable shape found wins, except that a pair found beside a partial, in either
    // order, becomes kShapePairOrPartial. Example: counts 1,1,3 at numbers 0-2 leave a pair after
    // the run 0-1-2 and a partial 0-1 after the triplet at 2, giving kShapePairOrPartial.
    auto combine = [&shape](int found) {
        if (shape == kShapeUnusable)
            shape = found;
        else if ((shape == kShapePair && (found == kShapePartial || found == kShapePairOrPartial)) ||
                 (shape == kShapePartial && (found == kShapePair || found == kShapePairOrPartial)))
            shape = kShapePairOrPartial;
    };
    for (int n = 0; n < 9; ++n)
    {
        if (n == tripletAt)
        {
            tried = true;
            c[n] -= 3;
            combine(NumberSuitShape(c));
            c[n] += 3;
        }
        if (n <= 6 && c[n] != 0 && c[n + 1] != 0 && c[n + 2] != 0)
        {
            tried = true;
            --c[n], --c[n + 1], --c[n + 2];
            combine(NumberSuitShape(c));
            ++c[n], ++c[n + 1], ++c[n + 2];
        }
    }
    // A level where no set could be removed classifies what remains. A level that removed
    // something reports only what its branches found.
    return tried ? shape : LeftoverShape(c);
}

int HonourShape(const std::uint8_t* c)
{
    int total = 0, kinds = 0;
    for (int n = 0; n < 7; ++n)
    {
        // Honours form no runs, so each kind just loses one triplet; a kind of 4 leaves one tile.
        const int left = c[n] >= 3 ? c[n] - 3 : c[n];
        total += left;
        kinds += left != 0;
    }
    if (total == 0)
        return kShapeSets;
    if (total == 1)
        return kShapeSingle;
    if (total == 2 && kinds == 1)
        return kShapePair;
    if (total == 4 && kinds == 2)
        return kShapeTwoPairs;
    return kShapeUnusable;
}
}

bool IsOrphanComplete(const KindCounts& counts)
{
    int repeated = 0;
    // Tiles outside the orphan kinds are not checked here.
    for (std::uint8_t kind : kOrphanKinds)
    {
        if (counts[kind] == 0)
            return false;
        repeated += counts[kind] > 1;
    }
    return repeated == 1;
}

bool IsSevenPairs(const KindCounts& counts)
{
    // A kind of four tiles does not count as two pairs.
    return std::count(counts.begin(), counts.end(), 2) == 7;
}

int PairLimit(const KindCounts& counts)
{
    int limit = 0;
    while (limit < kKindCount && counts[limit] <= 4)
        ++limit;
    return limit;
}

KindCounts CountTiles(const std::uint8_t* tiles, int n)
{
    KindCounts counts{};
    for (int i = 0; i < n; ++i)
    {
        if (tiles[i] == kNoTile)
            continue;
        const std::uint8_t kind = KindOf(tiles[i]);
        if (kind == kBadKind)
            TraceOverflow(tiles[i]);
        else
            ++counts[kind];
    }
    return counts;
}

bool SplitsIntoSets(const KindCounts& counts)
{
    // A suit total that is not a multiple of three cannot be all sets, which rejects the suit
    // before the greedy split.
    for (int suit = 0; suit < 4; ++suit)
        if (SuitTotal(counts, suit) % 3 != 0 || !SuitSplits(&counts[suit * 9], suit))
            return false;
    return true;
}

bool SplitsWithPair(const KindCounts& counts, int pairKind)
{
    if (counts[pairKind] < 2)
        return false;
    KindCounts rest = counts;
    rest[pairKind] -= 2;
    return SplitsIntoSets(rest);
}

bool PassesPairAndSets(const KindCounts& counts, int pairLimit)
{
    // Sets take three tiles of one suit, so the pair sits in the one suit whose count leaves 2.
    int pairSuit = -1;
    // Example: suit totals 5, 3, 6 and 0 leave remainders 2, 0, 0 and 0, so suit 0 holds the pair.
    // A remainder of 1 anywhere, or of 2 in two suits, cannot be one pair plus sets.
    for (int suit = 0; suit < 4; ++suit)
    {
        const int rest = SuitTotal(counts, suit) % 3;
        if (rest == 1 || (rest == 2 && pairSuit >= 0))
            return false;
        if (rest == 2)
            pairSuit = suit;
    }
    // No suit with a remainder of 2 means there is no pair at all.
    if (pairSuit < 0)
        return false;
    for (int suit = 0; suit < 4; ++suit)
        if (suit != pairSuit && !SuitSplits(&counts[suit * 9], suit))
            return false;
    const int first = pairSuit * 9;
    // pairLimit cuts the search inside the pair suit: kinds at or above it are never tried as the
    // pair.
    const int last = std::min(first + SuitLength(pairSuit), pairLimit);
    for (int kind = first; kind < last; ++kind)
    {
        if (counts[kind] < 2)
            continue;
        std::uint8_t c[9];
        std::memcpy(c, &counts[first], SuitLength(pairSuit));
        // Each candidate pair is tried on a fresh copy of the suit, so a failed try leaves nothing
        // behind for the next.
        c[kind - first] -= 2;
        if (SuitSplits(c, pairSuit))
            return true;
    }
    return false;
}

bool IsCompleteHand(const KindCounts& counts)
{
    return IsSevenPairs(counts) || IsOrphanComplete(counts) || PassesPairAndSets(counts, PairLimit(counts));
}

bool CannotComplete(const KindCounts& hand, int kind)
{
    // A kind already held, or an orphan kind, is always tried.
    if (hand[kind] != 0 || IsTerminalOrHonourKind(kind))
        return false;
    const int suit = SuitOfKind(kind);
    if (suit == kHonours)
        return true;
    const int number = NumberOfKind(kind);
    // Any tile of the same suit within two numbers could join it in a run, so the kind must be
    // tried. Example: number 4 looks at numbers 2 to 6, and number 0 looks at 0 to 2.
    for (int m = std::max(0, number - 2); m <= std::min(8, number + 2); ++m)
        if (hand[suit * 9 + m] != 0)
            return false;
    return true;
}

int CountCompletingTiles(const KindCounts& hand)
{
    int found = 0;
    for (int kind = 0; kind < kKindCount; ++kind)
    {
        if (CannotComplete(hand, kind))
            continue;
        // Each kind is tested on its own copy with one tile added, so the tests do not affect each
        // other.
        KindCounts counts = hand;
        ++counts[kind];
        found += IsCompleteHand(counts);
    }
    return found;
}

int CountSets(const KindCounts& counts)
{
    KindCounts c = counts;
    int sets = 0;
    // A kind of 4 yields one triplet and keeps one tile for the runs below.
    for (std::uint8_t& n : c)
    {
        if (n >= 3)
        {
            n -= 3;
            ++sets;
        }
    }
    for (int kind = 0; kind < 27; ++kind)
    {
        // Numbers 7 and 8 cannot start a run within the suit, and kinds from 27 up are never
        // scanned for runs.
        if (NumberOfKind(kind) > 6)
            continue;
        while (c[kind] != 0 && c[kind + 1] != 0 && c[kind + 2] != 0)
        {
            --c[kind], --c[kind + 1], --c[kind + 2];
            ++sets;
        }
    }
    return sets;
}

int SuitShape(const KindCounts& counts, int suit)
{
    std::uint8_t c[9] = {};
    // c starts zeroed, so the two entries past the honour suit's 7 kinds read as empty.
    std::memcpy(c, &counts[suit * 9], SuitLength(suit));
    return suit == kHonours ? HonourShape(c) : NumberSuitShape(c);
}

int OrphanWaits(const PlayerRecord& player, std::uint8_t* waits)
{
    const auto& hand = player.m_aucHandCard;
    // Thirteen orphans takes a full concealed hand.
    int repeats = 0;
    // Every one of entries 0-12 must be an orphan tile. A repeat is counted only between
    // neighbours, so equal tiles are expected to sit next to each other.
    for (int i = 0; i < 13; ++i)
    {
        const std::uint8_t kind = KindOf(hand[i]);
        if (kind == kBadKind || !IsTerminalOrHonourKind(kind))
            return 0;
        if (i > 0 && hand[i] == hand[i - 1])
            ++repeats;
    }
    // Thirteen orphans allows at most one duplicate among the 13 tiles.
    if (repeats > 1)
        return 0;
    std::size_t next = 0;
    // The hand is walked against kOrphanTiles in order, and the first table tile the hand steps
    // past is missing and becomes the single wait. The comparison expects the hand to be sorted
    // the same way as the table.
    for (int i = 0; i < 13 && next < kOrphanTiles.size(); ++i)
    {
        if (hand[i] == kOrphanTiles[next])
            ++next;
        else if (hand[i] > kOrphanTiles[next])
        {
            waits[0] = kOrphanTiles[next];
            return 1;
        }
    }
    // All 13 orphans are present with no duplicate, so any orphan completes the hand.
    if (next == kOrphanTiles.size())
    {
        std::copy(kOrphanTiles.begin(), kOrphanTiles.end(), waits);
        return 13;
    }
    // The walk found no gap before the hand ran out, so the table's last tile is taken as the
    // missing one.
    waits[0] = kOrphanTiles.back();
    return 1;
}

int ClassifyReadyForm(const PlayerRecord& player)
{
    const KindCounts counts = CountTiles(player.m_aucHandCard.data(), 13);
    int sets = 0, lone = 0, pair = 0, partial = 0, either = 0;
    for (int suit = 0; suit < 4; ++suit)
    {
        switch (SuitShape(counts, suit))
        {
        case kShapeSets:
            ++sets;
            break;
        case kShapeTwoPairs:
        case kShapePairPartial:
        case kShapeSingle:
            ++lone;
            break;
        case kShapePair:
            ++pair;
            break;
        case kShapePartial:
            ++partial;
            break;
        case kShapePairOrPartial:
            ++either;
            break;
        default:
            break;
        }
    }
    // Three suits are pure sets, and the fourth holds a single, two pairs, or a pair and a
    // partial.
    if (sets == 3 && lone == 1)
        return kReadySets;
    // With two suits of sets, the other two suits must give one pair plus one more pair or
    // partial. kShapePairOrPartial can fill either role, while two partials are not accepted.
    if (sets == 2 &&
        (pair == 2 || (pair == 1 && partial == 1) || either == 2 || (either == 1 && (pair == 1 || partial == 1))))
        return kReadySets;

    // When entry 0 is empty the seven-pairs test is skipped. With 13 tiles, exactly one single and
    // nothing but pairs otherwise means six pairs waiting on that single.
    if (player.m_aucHandCard[0] != kNoTile)
    {
        int singles = 0, others = 0;
        for (std::uint8_t n : counts)
        {
            singles += n == 1;
            others += n != 0 && n != 1 && n != 2;
        }
        if (singles == 1 && others == 0)
            return kReadySevenPairs;
    }
    std::uint8_t waits[13];
    return OrphanWaits(player, waits) != 0 ? kReadyOrphans : kNotReady;
}

void ComputeWaits(PlayerRecord& player)
{
    if (player.m_bListenFlag)
        return;
    auto& waits = player.m_aucListenCard;
    // The list is rewritten whole, so nothing of an earlier wait lingers behind the count.
    waits.fill(kNoTile);
    int count = 0;
    switch (ClassifyReadyForm(player))
    {
    case kReadySets:
    {
        KindCounts counts = CountTiles(player.m_aucHandCard.data(), 13);
        for (int suit = 0; suit < 4; ++suit)
        {
            // Adding a tile to a suit whose total is already a multiple of three leaves that suit
            // with a remainder of 1, which PassesPairAndSets always rejects, so such suits are
            // skipped.
            if (SuitTotal(counts, suit) % 3 == 0)
                continue;
            for (int n = 0; n < SuitLength(suit) && count < 13; ++n)
            {
                const int kind = suit * 9 + n;
                // A kind already held four times is never listed as a wait.
                if (counts[kind] >= 4)
                    continue;
                ++counts[kind];
                // The default pairLimit lets every kind be tried as the pair; count < 13 bounds
                // the list.
                if (PassesPairAndSets(counts))
                    waits[count++] = TileOfKind(kind);
                --counts[kind];
            }
        }
        break;
    }
    case kReadySevenPairs:
    {
        const KindCounts counts = CountTiles(player.m_aucHandCard.data(), 13);
        // ClassifyReadyForm returns seven pairs only when exactly one kind holds a single tile, so
        // the search finds it.
        const auto single = std::find(counts.begin(), counts.end(), 1);
        waits[count++] = TileOfKind(static_cast<int>(single - counts.begin()));
        break;
    }
    case kReadyOrphans:
        count = OrphanWaits(player, waits.data());
        break;
    default:
        break;
    }
    // The count is stored even when it is zero, so a hand that is not ready ends with an empty
    // list.
    player.m_ucListenCardPoint = static_cast<std::uint8_t>(count);
}
}
