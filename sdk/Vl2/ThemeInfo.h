#pragma once

#include "Orrin/Serialization.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vl2
{
// One theme (a kind of game room) of the base server's theme list. It holds
// just the bytes it was sent: a list of thousands of themes costs what its
// texts cost, not a pooled chunk per theme.
struct ThemeInfo
{
    std::string themeName;
    std::u16string themeTitle;
    std::u16string themeDesc;
    std::uint32_t maxPlayers = 0;
    std::uint32_t numPlayers = 0;
    std::uint32_t maxRooms = 0;
    std::uint32_t numPlayingRooms = 0;
    std::uint32_t gameServerType = 0; // one byte on the wire
    std::vector<unsigned char> customStatus; // opaque; empty when the server sent none
};

// The wire form: the fields in order, the custom status as a 16-bit length
// and its bytes (at most MaxCustomStatusLength). On failure the theme is left
// as it was.
inline constexpr std::uint16_t MaxCustomStatusLength = 4096;
void Deserialize(Orrin::MemoryReader& reader, ThemeInfo& theme);
}
