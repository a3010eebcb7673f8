#pragma once

#include "Drovik/RobotState.h"
#include "Drovik/Tile.h"

#include <cstdint>

// The analysis of hands on per-kind counts: sets, pairs, suit shapes, ready forms and waits.
// A set is a triplet or a run of three consecutive numbers of one number suit (honours never
// form runs); a complete hand is one pair plus sets, seven pairs, or thirteen orphans.
namespace Drovik
{
// Suit shapes: what is left of one suit once sets are taken out.
enum SuitShapeKind : int
{
    kShapeUnusable = 0,
    kShapeSets = 1, // sets only, or an empty suit
    kShapeTwoPairs = 2,
    kShapePair = 3,
    kShapePartial = 4, // two single tiles at most two numbers apart
    kShapePairPartial = 5,
    kShapePairOrPartial = 6, // both splits exist
    kShapeSingle = 7,
};

// Ready forms of a hand of 13 tiles.
enum ReadyForm : int
{
    kNotReady = 0,
    kReadySets = 1,
    kReadySevenPairs = 2,
    kReadyOrphans = 3,
};

// Counts the tiles of entries [0, n); empty entries are skipped, a byte that is no tile is
// traced and skipped.
KindCounts CountTiles(const std::uint8_t* tiles, int n);

// The counts split into sets: kinds are scanned upwards, a kind of 3 or more loses a triplet,
// a kind of 1 or 2 must start a run.
bool SplitsIntoSets(const KindCounts& counts);

// The kind holds 2 or more tiles and the rest splits into sets.
bool SplitsWithPair(const KindCounts& counts, int pairKind);

// Some kind below pairLimit, taken as the pair, leaves counts that split into sets.
bool PassesPairAndSets(const KindCounts& counts, int pairLimit = kKindCount);

// Exactly seven kinds hold exactly two tiles.
bool IsSevenPairs(const KindCounts& counts);

// Every orphan kind holds a tile and exactly one of them more than one.
bool IsOrphanComplete(const KindCounts& counts);

// The first kind holding more than 4 tiles (34 when none does): no pair is tried from there on.
int PairLimit(const KindCounts& counts);

// 14 counts that make a complete hand: seven pairs, thirteen orphans, or a pair and sets with
// no pair tried at or above a kind holding more than 4 tiles.
bool IsCompleteHand(const KindCounts& counts);

// A tile of the kind, added to the hand, cannot complete it: the hand holds nothing of the kind
// or near it in its suit, and the kind is no orphan.
bool CannotComplete(const KindCounts& hand, int kind);

// Number of kinds 0-33 that, added once to the counts, make a complete hand.
int CountCompletingTiles(const KindCounts& hand);

// Sets counted greedily: every kind of 3 or more gives a triplet, then runs from the lowest kind.
int CountSets(const KindCounts& counts);

// Shape of one suit (0-3) of the counts.
int SuitShape(const KindCounts& counts, int suit);

// Ready form of entries 0-12 of a hand.
int ClassifyReadyForm(const PlayerRecord& player);

// Thirteen-orphans waits of entries 0-12: 13 (all orphans in table order), 1 or 0 written.
int OrphanWaits(const PlayerRecord& player, std::uint8_t* waits);

// Fills the side's waits from its ready form; a side that has declared ready keeps its list.
void ComputeWaits(PlayerRecord& player);
}
