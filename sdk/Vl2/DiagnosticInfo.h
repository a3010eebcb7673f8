#pragma once

#include "Orrin/Serialization.h"

#include <cstdint>
#include <vector>

namespace Vl2
{
// A diagnostic that travels to a game and back. Each side appends its tick
// count when it sends and when it receives the record, so the list shows the
// record's path.
struct DiagnosticInfo
{
    static constexpr std::uint8_t GAME_INDEX = 3;

    std::uint8_t type = 0;
    std::uint32_t index = 0; // the game index
    std::vector<std::uint32_t> ticks;

    bool operator==(const DiagnosticInfo&) const = default;
};

void Serialize(Orrin::MemoryWriter& writer, const DiagnosticInfo& info);
// On failure the record is left as it was.
void Deserialize(Orrin::MemoryReader& reader, DiagnosticInfo& info);
}
