#pragma once

#include "Orrin/Serialization.h"
#include "Orrin/SharedBuffer.h"

#include <cstdint>
#include <string>

namespace Vl2
{
// One theme (a kind of game room) of the base server's theme list. A copy
// shares the custom status bytes.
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
    Orrin::SharedBuffer customStatus; // opaque; empty when the server sent none
};

// The wire form: the fields in order, the custom status as a 16-bit length
// and its bytes. On failure the theme is left as it was.
void Deserialize(Orrin::MemoryReader& reader, ThemeInfo& theme);
}
