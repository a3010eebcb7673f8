#pragma once

#include "Orrin/DateTime.h"
#include "Orrin/Serialization.h"

#include <cstdint>
#include <string>

namespace Vl2
{
// Who the base server says the user is (BaseTransceiver::B2U_USER_INFO).
struct UserInfo
{
    std::string userName;
    std::u16string nickname;
    std::uint32_t accountId = 0;
    std::uint32_t valueA = 0;  // a byte on the wire
    std::uint32_t valueB = 70; // a byte on the wire
    std::uint8_t tag = 0;
    std::string taggedText;
    std::string textC;
};

// The user's standing (base commands 23 and 32); the server gives the fields
// their meaning.
struct UserStatus
{
    bool flagA = false;
    std::uint32_t valueA = 0;
    std::uint32_t valueB = 0;
    std::uint32_t valueC = 0;
    bool flagB = false;
    Orrin::DateTime dateA; // the minimum date until set
    std::uint8_t valueD = 0;
    bool flagC = false;
    Orrin::DateTime dateB; // the minimum date until set
};

// Two counters from the wire; the date never travels.
struct ContestRecharge
{
    std::uint32_t counterA = 0;
    std::uint32_t counterB = 0;
    Orrin::DateTime date; // the minimum date until set
};

// A refill offer. A marker of NoRefill means that none is present.
struct RefillInfo
{
    static constexpr std::uint32_t NoRefill = 0xFFFFFFFF;

    std::uint8_t kind = 0;
    std::uint32_t valueA = 0;
    std::uint32_t marker = NoRefill;
    std::uint32_t valueB = 1;
    bool flag = false;
};

// The wire forms, fields in the order above. On failure the target is left as
// it was.
void Deserialize(Orrin::MemoryReader& reader, UserInfo& info);
void Deserialize(Orrin::MemoryReader& reader, UserStatus& status);
void Deserialize(Orrin::MemoryReader& reader, RefillInfo& refill);
}
