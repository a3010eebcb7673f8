#pragma once

#include <Drovik/Tile.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

// Hands written the way players write them: digits followed by their suit letter, m characters,
// p dots, s bamboo, z honours (1-7 east, south, west, north, white, green, red). Blanks are
// ignored: "111m23m 456p 789s 55z".
namespace Drovik::Test
{
inline std::vector<std::uint8_t> Tiles(std::string_view text)
{
    std::vector<std::uint8_t> tiles;
    std::vector<int> digits;
    for (char ch : text)
    {
        if (ch >= '1' && ch <= '9')
            digits.push_back(ch - '1');
        else if (ch == 'm' || ch == 'p' || ch == 's' || ch == 'z')
        {
            const int suit = ch == 'm' ? 0 : ch == 'p' ? 1 : ch == 's' ? 2 : 3;
            for (int n : digits)
            {
                if (suit == 3 && n > 6)
                    throw std::invalid_argument("honours run 1-7");
                tiles.push_back(static_cast<std::uint8_t>(suit << 4 | n));
            }
            digits.clear();
        }
        else if (ch != ' ')
            throw std::invalid_argument("unexpected character in hand notation");
    }
    if (!digits.empty())
        throw std::invalid_argument("digits without a suit");
    return tiles;
}

inline std::uint8_t Tile(std::string_view text)
{
    const auto tiles = Tiles(text);
    if (tiles.size() != 1)
        throw std::invalid_argument("not one tile");
    return tiles[0];
}

// Entries 0-12 from the hand, sorted as the robot keeps them and padded with 255; entry 13 the
// drawn tile or 255.
inline std::array<std::uint8_t, 14> Hand(std::string_view hand, std::string_view drawn = {})
{
    std::array<std::uint8_t, 14> entries;
    entries.fill(kNoTile);
    const auto tiles = Tiles(hand);
    if (tiles.size() > 13)
        throw std::invalid_argument("more than 13 tiles before the draw");
    std::copy(tiles.begin(), tiles.end(), entries.begin());
    std::sort(entries.begin(), entries.begin() + 13);
    if (!drawn.empty())
        entries[13] = Tile(drawn);
    return entries;
}

inline KindCounts Counts(std::string_view text)
{
    KindCounts counts{};
    for (std::uint8_t tile : Tiles(text))
        ++counts[KindOf(tile)];
    return counts;
}

// Meld codes: "pon 5z" a triplet, "kan 1m" an exposed quad, "ankan 1m" a concealed one,
// "chi 2p" the run starting at 2p.
inline std::uint8_t Meld(std::string_view text)
{
    const auto space = text.find(' ');
    const std::string_view type = text.substr(0, space);
    const std::uint8_t tile = Tile(text.substr(space + 1));
    if (type == "chi")
        return tile;
    if (type == "pon")
        return static_cast<std::uint8_t>(tile + kMeldTriplet);
    if (type == "kan")
        return static_cast<std::uint8_t>(tile + kMeldQuad);
    if (type == "ankan")
        return static_cast<std::uint8_t>(tile + kMeldConcealedQuad);
    throw std::invalid_argument("unknown meld type");
}
}
