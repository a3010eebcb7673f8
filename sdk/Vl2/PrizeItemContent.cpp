/*
 * Reads one prize-list item field by field into a local copy, which replaces the caller's item
 * only after every field was read, so a failing read leaves it unchanged.
 */
#include "Vl2/PrizeItemContent.h"

namespace Vl2
{
void Deserialize(Orrin::MemoryReader& reader, PrizeItemContent& item)
{
    PrizeItemContent read;
    read.prizeItemId = reader.ReadUint32();
    Orrin::Deserialize(reader, read.prizeCode);
    read.amount = reader.ReadUint32();
    read.excluded = reader.ReadUint8() != 0;
    Orrin::Deserialize(reader, read.description);
    Orrin::Deserialize(reader, read.firstDate);
    Orrin::Deserialize(reader, read.secondDate);
    Orrin::Deserialize(reader, read.thirdDate);
    read.status = reader.ReadUint8();
    item = std::move(read);
}
}
