/*
 * Scores the user's finished hand by setting one flag per scoring pattern in m_flags and summing
 * their values from kScoringPatterns. Evaluate must run its builders in order. BuildCounts merges
 * the hand (entries 0-13) with the meld codes into several count arrays. BuildSplits removes a
 * pair from them and records the runs left in the split. BuildTriplets collects meld and hand
 * triplets and how many are concealed. The numbered steps of Evaluate then read these shared
 * members; some steps clear flags an earlier step set, so their order decides which of two
 * overlapping patterns survives.
 */
#include "Drovik/PatternEvaluator.h"

#include "Drovik/HandAnalysis.h"
#include "Drovik/RobotTrace.h"

#include <algorithm>

namespace Drovik
{
// The position of each entry is its pattern number: Total adds the value at the index of every set
// flag, and the Pattern names below index the same table.
const std::array<ScoringPattern, 64> kScoringPatterns = {{
    {"圈風", 1},
    {"門風", 1},
    {"平胡", 1},
    {"門清自摸", 3},
    {"白板", 1},
    {"青發", 1},
    {"紅中", 1},
    {"小三元", 5},
    {"大三元", 10},
    {"海底撈月", 1},
    {"槓上開花", 1},
    {"三暗刻", 2},
    {"四暗刻", 30},
    {"對對胡", 3},
    {"清四碰", 1},
    {"獨聽", 1},
    {"全求", 3},
    {"半求", 2},
    {"清一色", 10},
    {"湊一色", 3},
    {"缺門", 1},
    {"五門齊", 5},
    {"一條龍", 3},
    {"二槓", 1},
    {"三槓", 10},
    {"四槓", 40},
    {"小四喜", 20},
    {"大四喜", 40},
    {"天胡", 20},
    {"地胡", 10},
    {"將", 1},
    {"短么", 1},
    {"全么", 10},
    {"缺五", 1},
    {"般高", 1},
    {"雙龍抱", 10},
    {"三相逢", 3},
    {"老少", 1},
    {"四歸一", 1},
    {"四歸二", 2},
    {"渾帶么", 2},
    {"清么", 3},
    {"全帶", 10},
    {"全將碰", 20},
    {"三數", 10},
    {"二數", 20},
    {"卡五", 1},
    {"七對子", 7},
    {"十三么", 40},
    {"三連刻", 2},
    {"四連刻", 40},
    {"三色同刻", 2},
    {"字一色", 40},
    {"綠一色", 40},
    {"混老頭", 2},
    {"清老頭", 40},
    {"九連寶燈", 40},
    {"門清", 1},
    {"自摸", 1},
    {"立直", 1},
    {"天聽", 8},
    {"地聽", 4},
    {"搶槓胡", 1},
    {"屁胡", 0},
}};

namespace
{
// Evaluate passes only these numbers to Set, so table entries without a name here are never raised
// by it.
enum Pattern : int
{
    kAllRuns = 2,
    kWhite = 4,
    kGreen = 5,
    kRed = 6,
    kSmallDragons = 7,
    kBigDragons = 8,
    kThreeConcealed = 11,
    kFourConcealed = 12,
    kAllTriplets = 13,
    kFourPons = 14,
    kSingleWait = 15,
    kAllClaimed = 16,
    kHalfClaimed = 17,
    kPureSuit = 18,
    kMixedSuit = 19,
    kMissingSuit = 20,
    kFiveGroups = 21,
    kStraight = 22,
    kTwoQuads = 23,
    kThreeQuads = 24,
    kFourQuads = 25,
    kSmallWinds = 26,
    kBigWinds = 27,
    kPair258 = 30,
    kAllSimples = 31,
    kAllTerminalTiles = 32,
    kNoFives = 33,
    kDoubleRun = 34,
    kTwoDoubleRuns = 35,
    kThreeSuitRun = 36,
    kOldYoung = 37,
    kFourOfOne = 38,
    kFourOfTwo = 39,
    kMixedOutside = 40,
    kPureOutside = 41,
    kAllCarry = 42,
    kAll258Triplets = 43,
    kThreeNumbers = 44,
    kTwoNumbers = 45,
    kSevenPairs = 47,
    kOrphans = 48,
    kThreeStepTriplets = 49,
    kFourStepTriplets = 50,
    kThreeSuitTriplets = 51,
    kAllHonours = 52,
    kAllGreen = 53,
    kMixedTerminals = 54,
    kPureTerminals = 55,
    kNineGates = 56,
    kConcealed = 57,
    kSelfDrawn = 58,
    kReady = 59,
};

bool IsTerminalTile(std::uint8_t tile)
{
    return SuitOf(tile) != kHonours && (NumberOf(tile) == 0 || NumberOf(tile) == 8);
}
bool IsHonourTile(std::uint8_t tile)
{
    return SuitOf(tile) == kHonours;
}

// Takes runs out of a split of sets, lowest first, as long as the rest still splits.
int FindRuns(KindCounts split, std::array<std::uint8_t, 4>& runs)
{
    int count = 0;
    for (int kind = 0; kind < 27; ++kind)
    {
        if (NumberOfKind(kind) > 6)
            continue;
        while (split[kind] != 0 && split[kind + 1] != 0 && split[kind + 2] != 0)
        {
            --split[kind], --split[kind + 1], --split[kind + 2];
            if (!SplitsIntoSets(split))
            {
                ++split[kind], ++split[kind + 1], ++split[kind + 2];
                break;
            }
            // Runs past the fourth are still taken out but not recorded.
            if (count < 4)
                runs[count++] = TileOfKind(kind);
        }
    }
    return count;
}

// The counts without the highest kind that works as their pair; false when none does.
bool SplitOffPair(const KindCounts& counts, KindCounts& split)
{
    for (int kind = kKindCount - 1; kind >= 0; --kind)
    {
        if (SplitsWithPair(counts, kind))
        {
            split = counts;
            split[kind] -= 2;
            return true;
        }
    }
    return false;
}
}

void PatternEvaluator::Clear(std::initializer_list<int> patterns)
{
    for (int p : patterns)
        m_flags[p] = false;
}

std::uint8_t PatternEvaluator::Total() const
{
    std::uint8_t total = 0;
    for (std::size_t i = 0; i < m_flags.size(); ++i)
        if (m_flags[i])
            total = static_cast<std::uint8_t>(total + kScoringPatterns[i].value);
    return total;
}

void PatternEvaluator::BuildCounts(const RobotState& state)
{
    const PlayerRecord& user = state.User();
    // All 14 entries are counted; entry 13 is also read at the end as the winning tile.
    m_hand = CountTiles(user.m_aucHandCard.data(), 14);
    m_all = m_hand;
    // m_all adds every meld's tiles, while m_noQuads adds runs and triplets but leaves quads out.
    // BuildSplits falls back on m_noQuads when a quad's fourth tile keeps m_all from splitting.
    m_noQuads = m_hand;
    m_meldCount = 0;
    for (std::uint8_t code : user.m_aucOpenCard)
    {
        if (code == kNoTile)
            continue;
        const std::uint8_t kind = KindOf(MeldTile(code));
        const bool run = MeldType(code) == kMeldRun;
        // A meld whose tile is no tile, or a run that would start on an honour or above number 6,
        // is traced and dropped, so m_meldCount counts only usable melds.
        if (kind == kBadKind || (run && (SuitOfKind(kind) == kHonours || NumberOfKind(kind) > 6)))
        {
            TraceOverflow(code);
            continue;
        }
        m_melds[m_meldCount++] = code;
        if (run)
        {
            // A run meld stores its lowest tile and adds one tile to each of three kinds.
            for (int k = kind; k < kind + 3; ++k)
                ++m_all[k], ++m_noQuads[k];
        }
        else if (MeldType(code) == kMeldTriplet)
        {
            m_all[kind] += 3;
            m_noQuads[kind] += 3;
        }
        else
            m_all[kind] += 4;
    }
    m_winningKind = KindOf(user.m_aucHandCard[13]);
}

void PatternEvaluator::BuildSplits()
{
    // When the counts with quads cannot be split, the split is retried without them. When neither
    // works the split is all zero, and FindRuns then finds no runs.
    if (!SplitOffPair(m_all, m_allSplit) && !SplitOffPair(m_noQuads, m_allSplit))
        m_allSplit.fill(0);
    if (!SplitOffPair(m_hand, m_handSplit))
        m_handSplit.fill(0);
    // Every kind that can serve as the hand's pair is listed, up to 8, and not only the one
    // SplitOffPair removed.
    m_pairCount = 0;
    for (int kind = 0; kind < kKindCount && m_pairCount < 8; ++kind)
        if (SplitsWithPair(m_hand, kind))
            m_pairs[m_pairCount++] = TileOfKind(kind);
    // m_runs covers melded runs too, through m_allSplit, while m_handRuns holds only runs formed
    // in the hand.
    m_runCount = FindRuns(m_allSplit, m_runs);
    m_handRunCount = FindRuns(m_handSplit, m_handRuns);
}

void PatternEvaluator::BuildTriplets(const RobotState& state)
{
    m_tripletCount = 0;
    m_concealed = 0;
    for (int i = 0; i < m_meldCount; ++i)
    {
        const std::uint8_t code = m_melds[i];
        if (MeldType(code) == kMeldRun)
            continue;
        // Meld triplets and quads both enter m_triplets; only concealed quads add to m_concealed
        // here.
        m_triplets[m_tripletCount++] = MeldTile(code);
        m_concealed += MeldType(code) == kMeldConcealedQuad;
    }
    KindCounts rest = m_handSplit;
    for (int kind = 0; kind < kKindCount; ++kind)
    {
        // rest shrinks as triplets are taken, so each later kind is tested against what earlier
        // ones left. A kind of 4 yields a triplet only if its fourth tile still fits a run.
        const int held = rest[kind];
        if (held != 3 && held != 4)
            continue;
        rest[kind] -= 3;
        if (!SplitsIntoSets(rest))
        {
            rest[kind] += 3;
            continue;
        }
        // The triplet counts as concealed unless it is of the winning tile's kind, is held exactly
        // 3 times, and m_iTakeSide is nonzero.
        m_triplets[m_tripletCount++] = TileOfKind(kind);
        // A triplet completed by a claimed discard is not concealed.
        if (held == 4 || kind != m_winningKind || state.m_iTakeSide == 0)
            ++m_concealed;
    }
}

int PatternEvaluator::RunsContaining(int kind) const
{
    int count = 0;
    for (int i = 0; i < m_runCount; ++i)
    {
        const int low = KindOf(m_runs[i]);
        // A run covers its lowest kind and the next two; the suit test keeps out kinds of another
        // suit.
        count += SuitOfKind(low) == SuitOfKind(kind) && low <= kind && kind <= low + 2;
    }
    return count;
}

void PatternEvaluator::Evaluate(const RobotState& state)
{
    // Every flag starts false. Splits need the counts and melds, and triplets need m_handSplit, so
    // the three builders must run in this order.
    m_flags.fill(false);
    BuildCounts(state);
    BuildSplits();
    BuildTriplets(state);

    const PlayerRecord& user = state.User();
    bool numberPresent = false, honourPresent = false, terminalPresent = false, middlePresent = false;
    // Presence is taken from m_all, so meld tiles count. Numbers 0 and 8 are terminals, and 1-7
    // are middles.
    for (int kind = 0; kind < kKindCount; ++kind)
    {
        if (m_all[kind] == 0)
            continue;
        if (SuitOfKind(kind) == kHonours)
            honourPresent = true;
        else
        {
            numberPresent = true;
            const int n = NumberOfKind(kind);
            (n == 0 || n == 8 ? terminalPresent : middlePresent) = true;
        }
    }

    // 1. Thirteen orphans.
    if (m_meldCount == 0)
    {
        // Only a hand with no melds is checked: each orphan kind must be present, and exactly one
        // of them must be held more than once.
        int repeated = 0;
        bool all = true;
        for (std::uint8_t kind : kOrphanKinds)
        {
            all = all && m_all[kind] >= 1;
            repeated += m_all[kind] > 1;
        }
        if (all && repeated == 1)
            Set(kOrphans);
    }
    // Later steps use this flag to skip patterns that an orphans hand would also meet.
    const bool orphans = m_flags[kOrphans];

    // 2. All runs.
    if (m_runCount == 4)
        Set(kAllRuns);

    // 3. Concealed hand, self-drawn.
    if (std::all_of(m_melds.begin(), m_melds.begin() + m_meldCount,
            [](std::uint8_t code) { return MeldType(code) == kMeldConcealedQuad; }))
        Set(kConcealed);
    // kConcealed above holds when every meld is a concealed quad, which includes the case of no
    // melds at all. m_iTakeSide 0 marks a self-drawn win.
    if (state.m_iTakeSide == 0)
        Set(kSelfDrawn);

    // 4. Dragons.
    {
        const int white = m_all[31], green = m_all[32], red = m_all[33];
        const int triplets = (white >= 3) + (green >= 3) + (red >= 3);
        const int pairs = (white == 2) + (green == 2) + (red == 2);
        // Kinds 31, 32 and 33 are read as the three dragons. Three dragon triplets give the big
        // pattern, and two triplets plus a dragon pair give the small one. Only otherwise is each
        // dragon triplet scored on its own.
        if (triplets == 3)
            Set(kBigDragons);
        else if (triplets == 2 && pairs == 1)
            Set(kSmallDragons);
        else
        {
            if (white >= 3)
                Set(kWhite);
            if (green >= 3)
                Set(kGreen);
            if (red >= 3)
                Set(kRed);
        }
    }

    // 5. Concealed triplets, all triplets, four pons.
    if (m_concealed >= 3)
        Set(kThreeConcealed);
    if (m_concealed >= 4)
        Set(kFourConcealed);
    if (m_tripletCount == 4)
        Set(kAllTriplets);
    // Four pons needs all four melds to be triplets or open quads; a concealed quad among them
    // fails it.
    if (m_meldCount == 4 && std::all_of(m_melds.begin(), m_melds.end(), [](std::uint8_t code) {
            return MeldType(code) == kMeldTriplet || MeldType(code) == kMeldQuad;
        }))
        Set(kFourPons);

    // 6. Single wait.
    if (CountCompletingTiles(CountTiles(user.m_aucHandCard.data(), 13)) == 1)
        Set(kSingleWait);

    // 7. Every set claimed.
    if (m_meldCount == 4)
    {
        // Single wait above counts the kinds that complete entries 0-12. With four melds, a win on
        // a taken tile sets all-claimed and drops single wait, while a self-drawn win sets
        // half-claimed.
        if (state.m_iTakeSide != 0)
        {
            Set(kAllClaimed);
            Clear({kSingleWait});
        }
        else
            Set(kHalfClaimed);
    }

    // 8. Suits.
    if (!orphans)
    {
        // present is indexed by suit with honours included, so groups counts the number suits plus
        // the honour group.
        bool present[4] = {};
        for (int kind = 0; kind < kKindCount; ++kind)
            present[SuitOfKind(kind)] |= m_all[kind] != 0;
        const int groups = present[0] + present[1] + present[2] + present[3];
        bool wind = false, dragon = false;
        for (int kind = 27; kind < kKindCount; ++kind)
            (IsWindKind(kind) ? wind : dragon) |= m_all[kind] != 0;
        // Example: a single number suit alone gives pure suit. One number suit with honours gives
        // mixed suit. Two number suits without honours give missing suit. All four groups, with
        // both winds and dragons, give five groups.
        if (groups == 1 && !present[kHonours])
            Set(kPureSuit);
        else if (groups == 2)
            Set(present[kHonours] ? kMixedSuit : kMissingSuit);
        else if (groups == 4 && wind && dragon)
            Set(kFiveGroups);
    }

    // 9. Straight, from the hand's own runs.
    for (int suit = 0; suit < 3; ++suit)
    {
        // Only m_handRuns is read, so melded runs do not make a straight. Runs starting at numbers
        // 0, 3 and 6 cover the whole suit.
        int runs = 0;
        bool low = false, middle = false, high = false;
        for (int i = 0; i < m_handRunCount; ++i)
        {
            if (SuitOf(m_handRuns[i]) != suit)
                continue;
            ++runs;
            const int n = NumberOf(m_handRuns[i]);
            low |= n == 0, middle |= n == 3, high |= n == 6;
        }
        if (runs >= 3 && low && middle && high)
            Set(kStraight);
    }

    // 10. Quads.
    {
        // Open and concealed quads count alike.
        const int quads = static_cast<int>(std::count_if(m_melds.begin(), m_melds.begin() + m_meldCount,
            [](std::uint8_t code) { return MeldType(code) == kMeldQuad || MeldType(code) == kMeldConcealedQuad; }));
        if (quads == 2)
            Set(kTwoQuads);
        else if (quads == 3)
            Set(kThreeQuads);
        else if (quads == 4)
            Set(kFourQuads);
    }

    // 11. Winds.
    {
        // Kinds 27-30 are read as the four winds here.
        int triplets = 0, pairs = 0;
        for (int kind = 27; kind <= 30; ++kind)
        {
            triplets += m_all[kind] >= 3;
            pairs += m_all[kind] == 2;
        }
        if (triplets == 4)
            Set(kBigWinds);
        else if (triplets == 3 && pairs == 1)
            Set(kSmallWinds);
    }

    // 12. Pair of two, five or eight (only the number bits are looked at).
    for (int i = 0; i < m_pairCount; ++i)
    {
        // Any of the listed pair kinds qualifies, not only the one removed in BuildSplits.
        const int n = NumberOf(m_pairs[i]);
        if (n == 1 || n == 4 || n == 7)
            Set(kPair258);
    }

    // 13. Simples, terminals, no fives.
    if (!orphans && numberPresent)
    {
        // Number tiles must be present. All simples also needs no honours, while terminals-only
        // and no-fives look at number tiles alone.
        if (!terminalPresent && !honourPresent)
            Set(kAllSimples);
        if (!middlePresent)
            Set(kAllTerminalTiles);
        bool five = false;
        for (int suit = 0; suit < 3; ++suit)
            five |= m_all[suit * 9 + 4] != 0;
        if (!five)
            Set(kNoFives);
    }

    // 14. Runs shared by suits and doubled runs.
    for (int n = 0; n <= 6; ++n)
    {
        // m_runs is read, so melded runs count here. The same start number in all three number
        // suits gives the pattern.
        bool suits[3] = {};
        for (int i = 0; i < m_runCount; ++i)
            if (NumberOf(m_runs[i]) == n)
                suits[SuitOf(m_runs[i])] = true;
        if (suits[0] && suits[1] && suits[2])
            Set(kThreeSuitRun);
    }
    {
        int doubled = 0;
        // Example: runs A, A, B, B give 2 and set two doubled runs, while A, A, A gives 3 / 2 = 1.
        for (int i = 0; i < m_handRunCount; ++i)
        {
            // Count each (suit, number) once, at its first run.
            if (std::find(m_handRuns.begin(), m_handRuns.begin() + i, m_handRuns[i]) != m_handRuns.begin() + i)
                continue;
            doubled +=
                static_cast<int>(std::count(m_handRuns.begin(), m_handRuns.begin() + m_handRunCount, m_handRuns[i])) /
                2;
        }
        if (doubled >= 2)
            Set(kTwoDoubleRuns);
        else if (doubled == 1)
            Set(kDoubleRun);
    }

    // 15. Old and young.
    if (!m_flags[kStraight])
    {
        for (int suit = 0; suit < 3; ++suit)
        {
            // Within one suit, runs at 1-2-3 and 7-8-9, or triplets of 1 and of 9, qualify. The
            // whole step is skipped once a straight is set.
            bool run1 = false, run7 = false, triplet1 = false, triplet9 = false;
            for (int i = 0; i < m_runCount; ++i)
                if (SuitOf(m_runs[i]) == suit)
                    run1 |= NumberOf(m_runs[i]) == 0, run7 |= NumberOf(m_runs[i]) == 6;
            for (int i = 0; i < m_tripletCount; ++i)
                if (SuitOf(m_triplets[i]) == suit)
                    triplet1 |= NumberOf(m_triplets[i]) == 0, triplet9 |= NumberOf(m_triplets[i]) == 8;
            if ((run1 && run7) || (triplet1 && triplet9))
                Set(kOldYoung);
        }
    }

    // 16. Four of one kind spread over sets.
    for (int kind = 0; kind < 27; ++kind)
    {
        // Only number kinds with all four copies in m_all are looked at, and the first match ends
        // the loop.
        if (m_all[kind] != 4)
            continue;
        const std::uint8_t tile = TileOfKind(kind);
        const int runs = RunsContaining(kind);
        // Two runs through the kind, with the kind among the possible pairs, give four-of-two. One
        // run plus a triplet of the kind gives four-of-one.
        if (runs >= 2 &&
            std::find(m_pairs.begin(), m_pairs.begin() + m_pairCount, tile) != m_pairs.begin() + m_pairCount)
        {
            Set(kFourOfTwo);
            break;
        }
        if (runs == 1 && std::find(m_triplets.begin(), m_triplets.begin() + m_tripletCount, tile) !=
                             m_triplets.begin() + m_tripletCount)
        {
            Set(kFourOfOne);
            break;
        }
    }

    // 17. Terminals or honours in every set.
    if (!orphans && numberPresent)
    {
        // mixed allows terminals and honours, and pure allows terminals only. Every triplet and
        // pair is checked, and a run must start at number 0 or 6 to pass.
        bool mixed = true, pure = true;
        auto look = [&](std::uint8_t tile) {
            if (IsHonourTile(tile))
                pure = false;
            else if (!IsTerminalTile(tile))
                mixed = pure = false;
        };
        for (int i = 0; i < m_tripletCount; ++i)
            look(m_triplets[i]);
        for (int i = 0; i < m_runCount; ++i)
            if (NumberOf(m_runs[i]) >= 1 && NumberOf(m_runs[i]) <= 5)
                mixed = pure = false;
        for (int i = 0; i < m_pairCount; ++i)
            look(m_pairs[i]);
        // Mixed is kept only when an honour made pure false, so the two flags never hold together.
        m_flags[kMixedOutside] = mixed && !pure;
        m_flags[kPureOutside] = pure;
    }

    // 18. One number carried by every set.
    if (!honourPresent)
    {
        for (int n = 0; n <= 8; ++n)
        {
            // sets counts triplets of number n plus runs covering n, melded runs included. Every
            // listed pair must also be of number n.
            int sets = 0;
            for (int i = 0; i < m_tripletCount; ++i)
                sets += NumberOf(m_triplets[i]) == n;
            for (int i = 0; i < m_runCount; ++i)
                sets += NumberOf(m_runs[i]) <= n && n <= NumberOf(m_runs[i]) + 2;
            if (sets < 4)
                continue;
            const bool pairsCarry = std::all_of(
                m_pairs.begin(), m_pairs.begin() + m_pairCount, [n](std::uint8_t tile) { return NumberOf(tile) == n; });
            // Example: four sets carrying n and one pair of n give 5.
            if (pairsCarry && sets + m_pairCount >= 5)
                Set(kAllCarry);
        }
    }

    // 19. Triplet hands of few numbers.
    if (m_tripletCount == 4)
    {
        // Numbers 1, 4 and 7 are the two, five and eight of a suit, counted from zero.
        auto is258 = [](std::uint8_t tile) {
            return !IsHonourTile(tile) && (NumberOf(tile) == 1 || NumberOf(tile) == 4 || NumberOf(tile) == 7);
        };
        if (std::all_of(m_triplets.begin(), m_triplets.begin() + 4, is258) &&
            std::all_of(m_pairs.begin(), m_pairs.begin() + m_pairCount, is258))
            Set(kAll258Triplets);
        else
        {
            // Marks 0-8 stand for numbers in any suit, 9 for winds and 10 for dragons, and only
            // kinds of 2 or more count. Example: triplets of number 2 in two suits, a triplet of
            // number 4, a wind triplet and a pair of number 4 mark three places, giving three
            // numbers.
            bool marks[11] = {};
            for (int kind = 0; kind < kKindCount; ++kind)
                if (m_all[kind] >= 2)
                    marks[IsWindKind(kind) ? 9 : IsDragonKind(kind) ? 10 : NumberOfKind(kind)] = true;
            const int count = static_cast<int>(std::count(std::begin(marks), std::end(marks), true));
            if (count == 3)
                Set(kThreeNumbers);
            else if (count == 2)
                Set(kTwoNumbers);
        }
    }

    // 20. Seven pairs.
    if (m_meldCount == 0 && std::count(m_all.begin(), m_all.end(), 2) == 7)
    {
        // Seven pairs is read from m_all with no melds. Flags that came from an attempted
        // pair-and-sets split are cleared.
        Set(kSevenPairs);
        Clear({kAllRuns, kDoubleRun, kMixedOutside, kPureOutside, kAllCarry});
    }

    // 21. Stepped and shared triplets.
    {
        // marks holds number-suit triplets by suit and number. The inner loop stops at the first
        // finding in each suit, and a later suit's finding overwrites an earlier one.
        bool marks[3][9] = {};
        for (int i = 0; i < m_tripletCount; ++i)
            if (!IsHonourTile(m_triplets[i]))
                marks[SuitOf(m_triplets[i])][NumberOf(m_triplets[i])] = true;
        int finding = 0;
        for (int suit = 0; suit < 3; ++suit)
        {
            for (int n = 0; n <= 6; ++n)
            {
                if (marks[suit][n] && marks[suit][n + 1] && marks[suit][n + 2])
                {
                    // A fourth triplet right above the three turns three-step into four-step.
                    finding = n < 6 && marks[suit][n + 3] ? kFourStepTriplets : kThreeStepTriplets;
                    break;
                }
                if (marks[0][n] && marks[1][n] && marks[2][n])
                {
                    finding = kThreeSuitTriplets;
                    break;
                }
            }
        }
        if (finding != 0)
        {
            Set(finding);
            if (finding == kThreeStepTriplets)
                Clear({kMixedOutside, kPureOutside});
            Clear({kDoubleRun});
        }
    }

    // 22. All honours, all green.
    if (!numberPresent)
    {
        // Without number tiles every set is honours, and two-numbers and all-triplets give way to
        // this pattern.
        Set(kAllHonours);
        Clear({kTwoNumbers, kAllTriplets});
    }
    // The six listed kinds must make up 14 counted tiles.
    if (m_all[19] + m_all[20] + m_all[21] + m_all[23] + m_all[25] + m_all[32] == 14)
        Set(kAllGreen);

    // 23. Terminals and honours only.
    if (!orphans && !middlePresent)
    {
        // Needs no middle numbers and a pair or more of some terminal kind.
        bool terminalPair = false;
        for (int suit = 0; suit < 3; ++suit)
            terminalPair |= m_all[suit * 9] >= 2 || m_all[suit * 9 + 8] >= 2;
        if (terminalPair)
        {
            if (!honourPresent)
            {
                Set(kPureTerminals);
                Clear({kPureOutside, kNoFives, kTwoNumbers, kAllTriplets, kOldYoung});
            }
            else
                Set(kMixedTerminals);
        }
    }

    // 24. Nine gates.
    for (int suit = 0; suit < 3; ++suit)
    {
        const std::uint8_t* c = &m_all[suit * 9];
        // Numbers 0 and 8 need at least three each and every middle number at least one, all
        // counted in m_all.
        if (c[0] >= 3 && c[8] >= 3 && std::all_of(c + 1, c + 8, [](std::uint8_t n) { return n >= 1; }))
        {
            Set(kNineGates);
            Clear({kPureSuit});
        }
    }

    // 25. Declared ready with a concealed hand.
    if (user.m_bListenFlag && m_flags[kConcealed])
        Set(kReady);
}
}
