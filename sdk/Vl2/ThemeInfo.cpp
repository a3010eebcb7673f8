#include "Vl2/ThemeInfo.h"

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
    read.customStatus = Orrin::SharedBuffer(length);
    reader.Read(read.customStatus.GetPointer(0), length);
    theme = std::move(read);
}
}
