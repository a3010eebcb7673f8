/*
 * Writes and reads a diagnostic record as a type byte, a 32-bit index and then the tick list in
 * Orrin's encoding. Deserialize reads the fields in the same order Serialize writes them.
 */
#include "Vl2/DiagnosticInfo.h"

#include <utility>

namespace Vl2
{
void Serialize(Orrin::MemoryWriter& writer, const DiagnosticInfo& info)
{
    writer.WriteUint8(info.type);
    writer.WriteUint32(info.index);
    Orrin::Serialize(writer, info.ticks);
}

void Deserialize(Orrin::MemoryReader& reader, DiagnosticInfo& info)
{
    DiagnosticInfo read;
    read.type = reader.ReadUint8();
    read.index = reader.ReadUint32();
    Orrin::Deserialize(reader, read.ticks);
    info = std::move(read);
}
}
