/*
 * Reads one theme entry of the base server's list, field by field, into a temporary that replaces
 * the theme only when every read succeeds.
 */
#include "Vl2/ThemeInfo.h"

#include "Orrin/Exception.h"

#include <utility>

namespace Vl2
{
void Deserialize(Orrin::MemoryReader& reader, ThemeInfo& theme)
{
    ThemeInfo read;
    Orrin::Deserialize(reader, read.themeName);
    Orrin::Deserialize(reader, read.themeTitle);
    Orrin::Deserialize(reader, read.themeDesc);
    read.maxPlayers = reader.ReadUint32();
    read.numPlayers = reader.ReadUint32();
    read.maxRooms = reader.ReadUint32();
    read.numPlayingRooms = reader.ReadUint32();
    read.gameServerType = reader.ReadUint8();
    const std::uint16_t length = reader.ReadUint16();
    // no frame carries more; the check comes before the bytes are taken
    ORRIN_CHECK(length <= MaxCustomStatusLength);
    // The length is checked before the resize, so a length of 5000 fails without allocating.
    read.customStatus.resize(length);
    reader.Read(read.customStatus.data(), length);
    theme = std::move(read);
}
}
