/*
 * Reads the seven-byte piece header into a local, then assigns it whole.
 */
#include "Vl2/SequenceCommandHeader.h"

namespace Vl2
{
void Deserialize(Orrin::MemoryReader& reader, SequenceCommandHeader& header)
{
    SequenceCommandHeader read;
    read.serial = reader.ReadUint32();
    read.last = reader.ReadUint8() != 0;
    read.count = reader.ReadUint16();
    header = read;
}
}
