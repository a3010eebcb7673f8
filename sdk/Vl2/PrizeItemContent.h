#pragma once

#include "Orrin/DateTime.h"
#include "Orrin/Serialization.h"

#include <cstdint>
#include <string>

namespace Vl2
{
// One item of the finance service's prize list.
struct PrizeItemContent
{
    std::uint32_t prizeItemId = 0;
    std::string prizeCode; // eight hexadecimal digits: group and item
    std::uint32_t amount = 0;
    bool excluded = false;
    std::u16string description;
    Orrin::DateTime firstDate;
    Orrin::DateTime secondDate;
    Orrin::DateTime thirdDate;
    std::uint32_t status = 1; // one byte on the wire
};

// The wire form: the fields in order. On failure the item is left as it was.
void Deserialize(Orrin::MemoryReader& reader, PrizeItemContent& item);
}
