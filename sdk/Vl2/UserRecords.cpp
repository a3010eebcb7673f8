/*
 * Reads the base server's user info, user status and refill records field by field in wire order.
 * Each goes into a local copy that is assigned to the target only after its last field was read.
 */
#include "Vl2/UserRecords.h"

namespace Vl2
{
namespace
{
bool ReadBool(Orrin::MemoryReader& reader)
{
    // Any nonzero byte reads as true, not only 1.
    return reader.ReadUint8() != 0;
}
}

void Deserialize(Orrin::MemoryReader& reader, UserInfo& info)
{
    UserInfo read;
    Orrin::Deserialize(reader, read.userName);
    Orrin::Deserialize(reader, read.nickname);
    read.accountId = reader.ReadUint32();
    // valueA and valueB arrive as single bytes widened to 32 bits, so after a read each holds 0 to
    // 255, replacing valueB's default of 70.
    read.valueA = reader.ReadUint8();
    read.valueB = reader.ReadUint8();
    read.tag = reader.ReadUint8();
    Orrin::Deserialize(reader, read.taggedText);
    Orrin::Deserialize(reader, read.textC);
    info = std::move(read);
}

void Deserialize(Orrin::MemoryReader& reader, UserStatus& status)
{
    UserStatus read;
    read.flagA = ReadBool(reader);
    read.valueA = reader.ReadUint32();
    read.valueB = reader.ReadUint32();
    read.valueC = reader.ReadUint32();
    read.flagB = ReadBool(reader);
    Orrin::Deserialize(reader, read.dateA);
    read.valueD = reader.ReadUint8();
    read.flagC = ReadBool(reader);
    Orrin::Deserialize(reader, read.dateB);
    status = read;
}

void Deserialize(Orrin::MemoryReader& reader, RefillInfo& refill)
{
    RefillInfo read;
    read.kind = reader.ReadUint8();
    read.valueA = reader.ReadUint32();
    read.marker = reader.ReadUint32();
    read.valueB = reader.ReadUint32();
    read.flag = ReadBool(reader);
    refill = read;
}
}
