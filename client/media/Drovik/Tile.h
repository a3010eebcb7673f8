#pragma once

#include <array>
#include <cstdint>

// Tiles and melds of the two-player mahjong game as the scripts encode them.
//
// A tile is one byte: the suit in bits 4-5 (0 characters, 1 dots, 2 bamboo, 3 honours) and the
// number in the low four bits (0-8 for the suits, 0-6 for east, south, west, north, white,
// green, red). 255 is "no tile". A meld is one byte too: its lowest tile in the low six bits and
// its type in bits 6-7.
namespace Drovik
{
inline constexpr std::uint8_t kNoTile = 255;
inline constexpr int kKindCount = 34;
inline constexpr std::uint8_t kBadKind = 255;
inline constexpr int kHonours = 3;

inline constexpr std::uint8_t kMeldRun = 0x00;
inline constexpr std::uint8_t kMeldTriplet = 0x40;
inline constexpr std::uint8_t kMeldQuad = 0x80;
inline constexpr std::uint8_t kMeldConcealedQuad = 0xC0;

// Per-kind tile counts (kind = suit * 9 + number).
using KindCounts = std::array<std::uint8_t, kKindCount>;

constexpr int SuitOf(std::uint8_t tile)
{
    return (tile >> 4) & 3;
}
constexpr int NumberOf(std::uint8_t tile)
{
    return tile & 0x0F;
}

// Kind index 0-33, or kBadKind for a byte that is no tile (a number beyond its suit, type bits
// set, 255), so that a stray byte never indexes a table of kinds.
constexpr std::uint8_t KindOf(std::uint8_t tile)
{
    if (tile & 0xC0)
        return kBadKind;
    const int suit = SuitOf(tile);
    const int number = NumberOf(tile);
    if (number > (suit == kHonours ? 6 : 8))
        return kBadKind;
    return static_cast<std::uint8_t>(suit * 9 + number);
}

constexpr bool IsTile(std::uint8_t tile)
{
    return KindOf(tile) != kBadKind;
}
constexpr std::uint8_t TileOfKind(int kind)
{
    return static_cast<std::uint8_t>((kind / 9) << 4 | kind % 9);
}
constexpr int SuitOfKind(int kind)
{
    return kind / 9;
}
constexpr int NumberOfKind(int kind)
{
    return kind % 9;
}
constexpr bool IsWindKind(int kind)
{
    return kind >= 27 && kind <= 30;
}
constexpr bool IsDragonKind(int kind)
{
    return kind >= 31 && kind <= 33;
}
constexpr bool IsTerminalOrHonourKind(int kind)
{
    return kind >= 27 || kind % 9 == 0 || kind % 9 == 8;
}

constexpr std::uint8_t MeldType(std::uint8_t code)
{
    return code & 0xC0;
}
constexpr std::uint8_t MeldTile(std::uint8_t code)
{
    return code & 0x3F;
}

// The thirteen orphans in the order the waits list them.
inline constexpr std::array<std::uint8_t, 13> kOrphanTiles = {
    0x00, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36};
inline constexpr std::array<std::uint8_t, 13> kOrphanKinds = {0, 8, 9, 17, 18, 26, 27, 28, 29, 30, 31, 32, 33};
}
