#pragma once

#include "Orrin/Serialization.h"

#include <cstdint>

namespace Vl2
{
// The start of every piece of a sequence command: 7 bytes on the wire.
struct SequenceCommandHeader
{
    std::uint32_t serial = 0; // the sequence the piece belongs to
    bool last = false;        // a non-zero byte: no piece follows
    std::uint16_t count = 0;  // items in this piece
};

// On failure the header is left as it was.
void Deserialize(Orrin::MemoryReader& reader, SequenceCommandHeader& header);
}
