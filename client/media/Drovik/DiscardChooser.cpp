/*
 * Picks which slot of the user's 14-slot hand to discard. Choose counts the hand per kind, then
 * for each of four suit groups, honours included, searches every way to split its tiles into
 * triplets, runs, two-tile partials, pairs and singles, keeping the best split per suit in two
 * scorings. Merge joins one list per suit, ScoreSingles rescores lone tiles, AddBonuses fills
 * per-kind bonus queues for hand patterns, and Expand turns components into one candidate per
 * tile. Each candidate takes the next bonus of its kind and the lowest score is discarded, so a
 * higher score means keep.
 */
#include "Drovik/DiscardChooser.h"

#include "Drovik/HandAnalysis.h"
#include "Drovik/RobotTrace.h"

#include <algorithm>
#include <span>

namespace Drovik
{
namespace
{
// Marks an unused component slot; Merge, ScoreSingles and Expand stop at or skip a kind equal to
// it.
constexpr std::uint16_t kEmpty = 65535;
constexpr DiscardChooser::Component kNoComponent = {kEmpty, kEmpty, kEmpty};

// Partial-run score by the number of tiles that would complete it.
constexpr std::uint8_t kPartialScore[13] = {0, 21, 22, 40, 41, 80, 81, 82, 83, 84, 85, 86, 87};
// Runs and partials in the middle of a suit have more ways to grow.
constexpr std::uint8_t kPositionScore[7] = {0, 1, 2, 3, 2, 1, 0};
constexpr std::uint8_t kSingleScore[9] = {2, 3, 4, 5, 6, 5, 4, 3, 2};
// Indexed by the unseen copies of the pair's kind capped at 2; wind and dragon pairs get fixed
// scores instead.
constexpr std::uint8_t kPairScore[3] = {20, 21, 22};

// Whether a new component (code added) at kind distance diff above an earlier one (code
// earlier) takes tiles the earlier choice already had the chance to take.
bool Overlaps(int diff, int earlier, int added)
{
    // Compares the raw code values of both components; diff is the new kind minus the earlier
    // kind, and any diff or code combination not listed means no overlap.
    switch (diff)
    {
    case 0:
        switch (earlier)
        {
        case 1:
            return added == 1;
        case 20:
            return added == 1 || added == 20;
        case 40:
            return added == 20;
        case 80:
            return added == 20 || added == 40;
        }
        break;
    case 1:
        switch (earlier)
        {
        case 1:
            return added == 1 || added == 80;
        case 20:
            return added == 80;
        case 40:
            return added == 1 || added == 20 || added == 40 || added == 80 || added == 200;
        case 80:
            return added == 20 || added == 80;
        }
        break;
    case 2:
        switch (earlier)
        {
        case 1:
            return added == 1;
        case 40:
            return added == 20;
        case 80:
            return added == 1 || added == 20 || added == 40 || added == 80;
        }
        break;
    case 3:
        return earlier == 40 && added == 80;
    }
    return false;
}

// 0 the component may follow the path, 1 it must be dropped, 2 the path repeats another order.
int Conflict(const std::array<DiscardChooser::Component, 14>& path, int count, int kind, int code)
{
    // The newest path component that either shares the kind with a smaller code or overlaps
    // decides the answer.
    for (int i = count - 1; i >= 0; --i)
    {
        if (kind == path[i].kind && code > path[i].code)
            return 2;
        if (Overlaps(kind - path[i].kind, path[i].code, code))
            return 1;
    }
    return 0;
}

void DropFirst(std::array<std::uint16_t, 5>& list, std::uint8_t& count)
{
    // Shifts the remaining choices down one; count must be at least 1.
    std::copy(list.begin() + 1, list.begin() + count, list.begin());
    --count;
}

int NextWithCandidates(const std::array<std::uint8_t, 9>& counts, int from)
{
    for (int n = from; n < 9; ++n)
        if (counts[n] != 0)
            return n;
    // Numbers 7 and 8 of the honours never hold tiles, so they never have choices.
    return -1;
}

void Take(std::array<std::uint8_t, 9>& left, int n, int code)
{
    switch (code)
    {
    case DiscardChooser::kTriplet:
        // Only codes BuildCandidates offered for the current counts are taken, so no count drops
        // below zero.
        left[n] -= 3;
        break;
    case DiscardChooser::kRun:
        --left[n], --left[n + 1], --left[n + 2];
        break;
    case DiscardChooser::kAdjacent:
        --left[n], --left[n + 1];
        break;
    case DiscardChooser::kGapped:
        --left[n], --left[n + 2];
        break;
    case DiscardChooser::kPair:
        left[n] -= 2;
        break;
    default:
        --left[n];
        break;
    }
}

void CountSeen(std::array<int, kKindCount>& unseen, std::uint8_t tile)
{
    // Empty slots are skipped; a tile whose kind cannot be resolved is traced instead of indexing
    // the array.
    if (tile == kNoTile)
        return;
    const std::uint8_t kind = KindOf(tile);
    if (kind == kBadKind)
        TraceOverflow(tile);
    else
        --unseen[kind];
}
}

// Per number, the components that may take it next, in the order the search prefers them.
void DiscardChooser::BuildCandidates(SearchState& st, bool honours)
{
    // Only counts are reset; entries past each count are never read.
    st.candidateCount.fill(0);
    const auto& left = st.left;
    for (int n = 0; n < 9; ++n)
    {
        if (left[n] == 0)
            continue;
        auto& list = st.candidates[n];
        std::uint8_t& k = st.candidateCount[n];
        bool gapped = true;
        if (left[n] >= 3)
            list[k++] = kTriplet;
        if (!honours && n <= 6 && left[n + 1] != 0 && left[n + 2] != 0)
        {
            list[k++] = kRun;
            // A gapped partial beside a possible run is offered only when the middle number still
            // has three or more copies.
            gapped = left[n + 1] >= 3;
        }
        // Triplet plus run ends the whole build: numbers above this one get no choices until the
        // next rebuild.
        if (k == 2)
            return;
        if (!honours && n <= 7 && left[n + 1] != 0)
            list[k++] = kAdjacent;
        if (gapped && !honours && n <= 6 && left[n + 2] != 0)
            list[k++] = kGapped;
        // A triplet followed by a partial also ends the build, with no pair or single offered for
        // this number.
        if (list[0] == kTriplet && k >= 2)
            return;
        // Example: counts 1,1,1 from n give run, then adjacent, gapped is skipped because the
        // middle has fewer than three, and single closes the list.
        list[k++] = left[n] > 1 ? kPair : kSingle;
    }
}

bool DiscardChooser::IsWindHand(const RobotState& state)
{
    const PlayerRecord& user = state.User();
    // With the listen flag set the answer is false.
    if (user.m_bListenFlag)
        return false;
    int tiles = 0;
    for (std::uint8_t code : user.m_aucOpenCard)
    {
        if (code == kNoTile)
            continue;
        // Any run meld, or a meld of a non-wind kind, rules the hand out; each wind meld counts
        // three tiles.
        if (MeldType(code) == kMeldRun || !IsWindKind(KindOf(MeldTile(code))))
            return false;
        tiles += 3;
    }
    for (std::uint8_t tile : user.m_aucHandCard)
        tiles += IsWindKind(KindOf(tile));
    // Example: one wind meld (3) and five wind tiles in hand reach 8.
    return tiles >= 8;
}

void DiscardChooser::CountUnseen(const RobotState& state)
{
    std::array<int, kKindCount> unseen;
    // Every kind starts at four copies and loses one per sighting.
    unseen.fill(4);
    const PlayerRecord& user = state.User();
    const PlayerRecord& computer = state.Computer();
    for (std::uint8_t tile : user.m_aucHandCard)
        CountSeen(unseen, tile);
    // A meld counts one tile, whatever its size.
    for (std::uint8_t code : user.m_aucOpenCard)
        if (code != kNoTile)
            CountSeen(unseen, MeldTile(code));
    // Only the first 20 discards of each player and the first 9 m_aucDolaCard entries are read.
    for (int i = 0; i < std::min<int>(user.m_ucSeaCardPoint, 20); ++i)
        CountSeen(unseen, user.m_aucSeaCard[i]);
    // The computer's concealed quads are not counted as seen.
    for (std::uint8_t code : computer.m_aucOpenCard)
        if (code != kNoTile && MeldType(code) != kMeldConcealedQuad)
            CountSeen(unseen, MeldTile(code));
    for (int i = 0; i < std::min<int>(computer.m_ucSeaCardPoint, 20); ++i)
        CountSeen(unseen, computer.m_aucSeaCard[i]);
    for (int i = 0; i < std::min<int>(state.m_ucDolaCardPoint, 9); ++i)
        CountSeen(unseen, state.m_aucDolaCard[i]);
    // A tile seen twice (a meld and a discard of the same tile) must not push a count out of
    // the tables it indexes.
    for (int kind = 0; kind < kKindCount; ++kind)
        m_unseen[kind] = static_cast<std::uint8_t>(std::clamp(unseen[kind], 0, 4));
}

void DiscardChooser::SearchSuit(int suit)
{
    // Honours form only triplets, pairs and singles over seven numbers; suits use all nine.
    const bool honours = suit == kHonours;
    m_bestA[suit].fill(kNoComponent);
    m_bestB[suit].fill(kNoComponent);
    m_bestATotal[suit] = 0;
    m_bestBTotal[suit] = 0;
    // Results start cleared, so a suit with no tiles leaves empty lists, zero totals and zero
    // gain.
    m_gain[suit] = 0;

    SearchState cur{};
    int tiles = 0;
    for (int n = 0; n < (honours ? 7 : 9); ++n)
    {
        cur.left[n] = m_hand[suit * 9 + n];
        tiles += cur.left[n];
    }
    if (tiles == 0)
        return;
    cur.components.fill(kNoComponent);
    BuildCandidates(cur, honours);

    // Depth-first search with an explicit stack: m_stack[depth] holds the state before each
    // choice, and it is kept (depth rises) only when that number had a second choice, with the
    // first choice removed so backtracking resumes at the next one.
    int depth = 0;
    for (;;)
    {
        // Follow one path to its end, keeping a backtrack point wherever a second choice exists.
        for (;;)
        {
            SearchState& roundStart = m_stack[depth];
            roundStart = cur;
            int n = NextWithCandidates(cur.candidateCount, 0);
            // Suits only: the first choice of the lowest number is checked against the path;
            // overlapping choices are dropped, moving on when a list empties, and an order already
            // covered marks the path duplicate but it is still followed so its backtrack points
            // survive.
            if (!honours && cur.count > 0)
            {
                while (n >= 0)
                {
                    const int result = Conflict(cur.components, cur.count, suit * 9 + n, cur.candidates[n][0]);
                    if (result == 1)
                    {
                        DropFirst(cur.candidates[n], cur.candidateCount[n]);
                        if (cur.candidateCount[n] == 0)
                            n = NextWithCandidates(cur.candidateCount, n + 1);
                        continue;
                    }
                    if (result == 2)
                        cur.duplicate = true;
                    break;
                }
            }
            // No choice left anywhere ends the path, even if tiles remain.
            if (n < 0)
                break;
            const std::uint16_t code = cur.candidates[n][0];
            if (cur.candidateCount[n] >= 2)
            {
                DropFirst(roundStart.candidates[n], roundStart.candidateCount[n]);
                ++depth;
            }
            Take(cur.left, n, code);
            // The score starts equal to the code; ScorePath overwrites it for pairs, partials and
            // runs.
            cur.components[cur.count++] = {static_cast<std::uint16_t>(suit * 9 + n), code, code};
            if (std::all_of(cur.left.begin(), cur.left.end(), [](std::uint8_t c) { return c == 0; }))
                break;
            BuildCandidates(cur, honours);
        }
        // Duplicate paths are not scored; every other finished path competes for the best totals.
        if (!cur.duplicate)
            ScorePath(cur, suit);
        if (depth == 0)
            break;
        cur = m_stack[--depth];
        // A restored state starts unmarked and is checked again as it continues.
        cur.duplicate = false;
    }
    // Never negative: the A total differs from B only by raising a lone pair to 100, above any
    // pair score ScorePath gives (at most 87), so the best A total is at least the best B total.
    m_gain[suit] = static_cast<std::uint16_t>(m_bestATotal[suit] - m_bestBTotal[suit]);
}

void DiscardChooser::ScorePath(const SearchState& path, int suit)
{
    const auto& u = m_unseen;
    std::array<Component, 14> scored = path.components;
    int pairs = 0;
    for (int i = 0; i < path.count; ++i)
    {
        Component& c = scored[i];
        const int k = c.kind;
        const int n = NumberOfKind(k);
        switch (c.code)
        {
        case kPair:
            pairs += 1;
            // Winds and dragons get fixed scores; other pairs score by their unseen copies capped
            // at 2.
            c.score = IsWindKind(k) ? 27 : IsDragonKind(k) ? 87 : kPairScore[std::min<int>(u[k], 2)];
            break;
        case kGapped:
            // u[k + 1] is the middle kind, the only one that completes a gapped partial.
            c.score = static_cast<std::uint16_t>(kPartialScore[u[k + 1]] + kPositionScore[n] + 2);
            break;
        case kAdjacent:
        {
            // Unseen copies of the kinds on either side; at number 0 only the upper side counts
            // and at 7 only the lower. Example: number 3 adds u[k - 1] and u[k + 2].
            int ways = n == 0 ? u[k + 2] : n == 7 ? u[k - 1] : u[k - 1] + u[k + 2];
            bool near = false, far = false;
            for (int j = 0; j < path.count; ++j)
            {
                if (path.components[j].code != kRun)
                    continue;
                const int run = path.components[j].kind;
                // For low numbers a run starting right after the partial counts as near, for high
                // numbers one ending right before it; at numbers 0 and 7 a run three further on
                // counts as far.
                if (n == 0)
                    near |= run == k + 2, far |= run == k + 5;
                else if (n <= 3)
                    near |= run == k + 2;
                else if (n <= 6)
                    near |= run == k - 3;
                else
                    near |= run == k - 3, far |= run == k - 6;
            }
            // A run beside the partial lets it grow on the run's far side too.
            if (near)
                ways += n < 4 ? u[k + 5] : u[k - 4];
            // With a far run as well, a kind three beyond the near extension counts too.
            if (near && far)
                ways += n < 4 ? u[k + 8] : u[k - 7];
            // Capped at 12, the table's last index; four kinds of up to four unseen copies could
            // reach 16.
            c.score = kPartialScore[std::min(ways, 12)];
            break;
        }
        case kRun:
            // 200 plus position keeps any run above every partial or pair score given here.
            c.score = static_cast<std::uint16_t>(200 + kPositionScore[n]);
            break;
        default:
            break; // triplets and singles keep their codes
        }
    }
    // B is the plain total; A differs only when the path has exactly one pair, which then scores
    // 100.
    int totalB = 0, totalA = 0;
    std::array<Component, 14> withPair = scored;
    for (int i = 0; i < path.count; ++i)
    {
        totalB += scored[i].score;
        // A lone pair is the hand's pair: keep it.
        if (pairs == 1 && scored[i].code == kPair)
            withPair[i].score = 100;
        totalA += withPair[i].score;
    }
    // Strict comparisons keep the first path found on ties, and a path must total above zero to be
    // kept.
    if (totalA > m_bestATotal[suit])
    {
        m_bestATotal[suit] = totalA;
        m_bestA[suit] = withPair;
    }
    if (totalB > m_bestBTotal[suit])
    {
        m_bestBTotal[suit] = totalB;
        m_bestB[suit] = scored;
    }
}

void DiscardChooser::Merge()
{
    // Honours take the A list whenever their gain is nonzero; otherwise the suit with the largest
    // gain does, ties going to the lower suit.
    int chosen = kHonours;
    if (m_gain[kHonours] == 0)
    {
        chosen = 0;
        for (int suit = 1; suit < 3; ++suit)
            if (m_gain[suit] > m_gain[chosen])
                chosen = suit;
    }
    // With zero gain every gain is zero, A totals equal B totals and all suits use A lists;
    // otherwise only the chosen suit keeps its lone pair at 100.
    const bool allA = m_gain[chosen] == 0;
    m_merged.fill(kNoComponent);
    int count = 0;
    for (int suit = 0; suit < 4; ++suit)
    {
        const auto& list = allA || suit == chosen ? m_bestA[suit] : m_bestB[suit];
        for (const Component& c : list)
        {
            // Lists fill from the front, so the first empty slot ends a suit; at most 14
            // components are merged.
            if (c.kind == kEmpty || count == 14)
                break;
            m_merged[count++] = c;
        }
    }
}

void DiscardChooser::ScoreSingles()
{
    for (Component& c : m_merged)
    {
        if (c.kind == kEmpty)
            break;
        // Only singles are rescored; other components keep ScorePath's scores.
        if (c.code != kSingle)
            continue;
        const int k = c.kind;
        if (SuitOfKind(k) == kHonours)
        {
            // Honour singles score lowest, winds below other honours, making them the likeliest
            // discards.
            c.score = IsWindKind(k) ? 1 : 2;
            continue;
        }
        const int n = NumberOfKind(k);
        // Counts come from the full hand, so copies held by other components still count as
        // neighbours.
        const std::uint8_t* counts = &m_hand[k - n];
        int v = 1 + kSingleScore[n];
        // Tiles of the suit joined to this one, one empty number next to it allowed.
        int joined = 0;
        // Example: a single at number 2 with counts 0, 1, 2, 0 at numbers 3 to 6: the empty 3 is
        // skipped and joined gets 3 from above.
        int m = n + 1;
        if (m <= 8 && counts[m] == 0)
            ++m;
        for (; m <= 8 && counts[m] != 0; ++m)
            joined += counts[m];
        m = n - 1;
        if (m >= 0 && counts[m] == 0)
            --m;
        for (; m >= 0 && counts[m] != 0; --m)
            joined += counts[m];
        if (joined > 2)
            v += 2 + counts[n] + joined;
        else if (joined > 0)
            v += counts[n] > 1 ? 7 : 5;
        c.score = static_cast<std::uint16_t>(v);
    }
}

void DiscardChooser::AddBonus(int kind, int copies, int bonus)
{
    // Fills the first min(copies, 4) queue slots; Choose gives slot 0 to the first candidate tile
    // of the kind, slot 1 to the next, and so on.
    for (int i = 0; i < std::min(copies, 4); ++i)
        m_bonus[kind][i] = static_cast<std::uint16_t>(m_bonus[kind][i] + bonus);
}

void DiscardChooser::AddBonuses(RobotState& state)
{
    const auto& h = m_hand;
    // Each meld counts as three tiles toward a pattern.
    const int meldTiles = 3 * m_meldCount;
    const auto melds = std::span(m_melds.data(), static_cast<std::size_t>(m_meldCount));

    // All triplets.
    if (std::none_of(melds.begin(), melds.end(), [](std::uint8_t code) { return MeldType(code) == kMeldRun; }))
    {
        std::array<std::uint8_t, kKindCount> mark{};
        int total = meldTiles;
        bool pairSeen = false;
        // Three or more copies mark 3; the first pair always marks 2, later pairs only while
        // copies remain unseen.
        for (int k = 0; k < kKindCount; ++k)
        {
            if (h[k] >= 3)
                mark[k] = 3;
            else if (h[k] == 2 && (!pairSeen || m_unseen[k] != 0))
            {
                mark[k] = 2;
                pairSeen = true;
            }
            total += mark[k];
        }
        // Needs 9 tiles and three turns per tile short of 14: total 10 needs at least 12 turns
        // left.
        if (total >= 9 && m_turnsLeft >= 42 - 3 * total)
            for (int k = 0; k < kKindCount; ++k)
                AddBonus(k, mark[k], 200);
    }

    // Seven pairs.
    if (m_meldCount == 0)
    {
        // p is twice the number of kinds holding two to four copies, so p == 12 means six such
        // kinds.
        int p = 0;
        for (std::uint8_t n : h)
            p += n >= 2 && n <= 4 ? 2 : 0;
        bool go = false;
        if (p == 12)
        {
            // The third copy of a kind with exactly three loses its bonus; as Choose stops a kind
            // at its first zero slot, that kind gets nothing past two copies unless a later
            // section fills the slot again.
            for (int k = 0; k < kKindCount; ++k)
                if (h[k] == 3)
                    m_bonus[k][2] = 0;
            for (int k = 0; k < kKindCount; ++k)
            {
                if (h[k] == 1)
                {
                    // The first kind held once gets 500 on one copy.
                    AddBonus(k, 1, 500);
                    break;
                }
            }
            go = true;
        }
        else
            go = p >= 9 && m_turnsLeft >= 42 - 3 * p;
        if (go)
            for (int k = 0; k < kKindCount; ++k)
                if (h[k] >= 2 && h[k] <= 4)
                    AddBonus(k, 2, 200);
    }

    // Mixed and pure one-suit.
    {
        // Counts tiles in numbers held twice or more, plus each single with another tile within
        // two numbers.
        int sums[3] = {};
        for (int suit = 0; suit < 3; ++suit)
        {
            const std::uint8_t* c = &h[suit * 9];
            for (int n = 0; n < 9; ++n)
            {
                if (c[n] >= 2)
                    sums[suit] += c[n];
                else if (c[n] == 1)
                {
                    bool near = false;
                    for (int m = std::max(0, n - 2); m <= std::min(8, n + 2); ++m)
                        near |= m != n && c[m] != 0;
                    sums[suit] += near;
                }
            }
        }
        const int target = sums[2] > sums[0] ? 2 : sums[1] > sums[0] ? 1 : 0;
        // The pattern applies only when every meld is of the target suit or honours.
        if (std::all_of(melds.begin(), melds.end(), [target](std::uint8_t code) {
                const int suit = SuitOf(MeldTile(code));
                return suit == target || suit == kHonours;
            }))
        {
            const int pure = sums[target] + meldTiles;
            int mixed = pure;
            for (int k = 27; k < kKindCount; ++k)
                mixed += h[k] == 2 ? 2 : h[k] >= 3 ? 3 : 0;
            // Example: mixed 11 needs at least 9 turns left (3 * 3).
            if (mixed >= 9 && 3 * (14 - mixed) <= m_turnsLeft)
            {
                for (int k = target * 9; k < target * 9 + 9; ++k)
                    AddBonus(k, h[k], 200);
                for (int k = 27; k < kKindCount; ++k)
                    AddBonus(k, h[k], 200);
            }
            // Pure never exceeds mixed, so a pure hand stacks 300 on the 200 already given.
            if (pure >= 9 && 3 * (14 - pure) <= m_turnsLeft)
                for (int k = target * 9; k < target * 9 + 9; ++k)
                    AddBonus(k, h[k], 300);
        }
    }

    // Thirteen orphans.
    if (m_meldCount == 0)
    {
        // count is the orphan kinds held plus one for the first kind held more than once.
        int count = 0, repeated = -1;
        for (std::uint8_t k : kOrphanKinds)
        {
            if (h[k] == 0)
                continue;
            ++count;
            if (h[k] > 1 && repeated < 0)
            {
                repeated = k;
                ++count;
            }
        }
        if (count >= 9)
        {
            for (std::uint8_t k : kOrphanKinds)
                if (h[k] != 0)
                    AddBonus(k, 1, 400);
            if (repeated >= 0)
                m_bonus[repeated][1] = static_cast<std::uint16_t>(m_bonus[repeated][1] + 400);
        }
    }

    // Characters nine gates.
    if (m_meldCount == 0)
    {
        int copies[9];
        // When number 0 holds four copies, no middle number is counted twice.
        bool pair = h[0] == 4;
        copies[0] = h[0];
        for (int n = 1; n <= 7; ++n)
        {
            // Middle numbers count one copy each, except the first with two or more, which counts
            // two.
            copies[n] = h[n] == 0 ? 0 : 1;
            if (h[n] >= 2 && !pair)
            {
                copies[n] = 2;
                pair = true;
            }
        }
        // Four copies at number 8 count three once a doubled number exists; otherwise all held
        // copies count.
        copies[8] = h[8] == 4 && pair ? 3 : h[8];
        int total = 0;
        for (int n : copies)
            total += n;
        if (total >= 9 && m_turnsLeft >= 42 - 3 * total)
            for (int n = 0; n < 9; ++n)
                AddBonus(n, copies[n], 400);
    }

    // Winds.
    state.m_bWindHand = false;
    // The flag was cleared just above and is set only here, so it reflects this call's hand.
    if (IsWindHand(state))
    {
        for (int k = 27; k <= 30; ++k)
            AddBonus(k, h[k], 500);
        state.m_bWindHand = true;
    }
}

void DiscardChooser::Expand()
{
    m_candidateCount = 0;
    // At most 14 candidates are kept; later tiles are dropped.
    auto add = [this](int kind, int score) {
        if (m_candidateCount < 14)
            m_candidates[m_candidateCount++] = {static_cast<std::uint8_t>(kind), static_cast<std::uint16_t>(score)};
    };
    for (const Component& c : m_merged)
    {
        if (c.kind == kEmpty)
            continue;
        const int k = c.kind;
        // The lower tile of a partial high in its suit goes a little later.
        const int lower = NumberOfKind(k) >= 4 ? c.score + 1 : c.score;
        switch (c.code)
        {
        case kSingle:
            add(k, c.score);
            break;
        case kPair:
            add(k, c.score), add(k, c.score);
            break;
        case kAdjacent:
            add(k, lower), add(k + 1, c.score);
            break;
        case kGapped:
            add(k, lower), add(k + 2, c.score);
            break;
        case kRun:
            add(k, c.score), add(k + 1, c.score), add(k + 2, c.score);
            break;
        case kTriplet:
            add(k, c.score), add(k, c.score), add(k, c.score);
            break;
        default:
            // An unknown code ends expansion, dropping all later components.
            return;
        }
    }
}

int DiscardChooser::Choose(RobotState& state)
{
    const PlayerRecord& user = state.User();
    // Melds are kept only when they name a valid tile.
    m_hand = CountTiles(user.m_aucHandCard.data(), 14);
    m_meldCount = 0;
    for (std::uint8_t code : user.m_aucOpenCard)
        if (code != kNoTile && IsTile(MeldTile(code)))
            m_melds[m_meldCount++] = code;
    // Turns left is 20 minus the longer discard row; pattern checks compare it with three turns
    // per tile short of 14.
    m_turnsLeft = 20 - std::max(user.m_ucSeaCardPoint, state.Computer().m_ucSeaCardPoint);
    // Queues are reset before AddBonuses fills them.
    for (auto& queue : m_bonus)
        queue.fill(0);
    // Must precede the search: ScorePath reads m_unseen.
    CountUnseen(state);

    for (int suit = 0; suit < 4; ++suit)
        SearchSuit(suit);
    // Merge needs every suit's gain; ScoreSingles and Expand work on the merged list.
    Merge();
    ScoreSingles();
    AddBonuses(state);
    Expand();

    // Each candidate takes its kind's front bonus and shifts the queue; a zero front ends that
    // kind's bonuses for later copies.
    for (int i = 0; i < m_candidateCount; ++i)
    {
        auto& queue = m_bonus[m_candidates[i].kind];
        if (queue[0] == 0)
            continue;
        m_candidates[i].score = static_cast<std::uint16_t>(m_candidates[i].score + queue[0]);
        std::copy(queue.begin() + 1, queue.end(), queue.begin());
        queue[3] = 0;
    }

    if (m_candidateCount == 0)
        return 13;
    int best = 0;
    // Strict less-than: on equal scores the earliest candidate wins.
    for (int i = 1; i < m_candidateCount; ++i)
        if (m_candidates[i].score < m_candidates[best].score)
            best = i;
    const std::uint8_t kind = m_candidates[best].kind;
    // Slot 13 is preferred when it holds the chosen kind; otherwise the first matching slot from
    // 0.
    if (KindOf(user.m_aucHandCard[13]) == kind)
        return 13;
    for (int i = 0; i < 13; ++i)
        if (KindOf(user.m_aucHandCard[i]) == kind)
            return i;
    return 13;
}
}
