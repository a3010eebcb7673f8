#pragma once

#include "Orrin/DateTime.h"
#include "Orrin/Serialization.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Vl2
{
// The user's credit in one currency. A default entry is the "empty" entry:
// type 0, every number 0, empty texts.
struct UserCurrencyCredit
{
    std::uint32_t currencyType = 0;
    std::u16string currencyName;
    std::string prizeCode; // eight hexadecimal digits
    std::uint32_t amount = 0;
    std::uint32_t secondNumber = 0;
    std::uint64_t number64 = 0;
    Orrin::DateTime dateTime;
    Orrin::DateTime secondDateTime; // not on the wire
};

// The user's credits in server order.
struct UserCurrenciesCredit
{
    std::vector<UserCurrencyCredit> credits;

    // Whether an entry's prize code equals the text exactly (letter case counts).
    bool Contains(std::string_view prizeCode) const;
    // The first entry with exactly that prize code; traces and throws
    // "Invalid argument" when there is none.
    const UserCurrencyCredit& Find(std::string_view prizeCode) const;
};

namespace Currency
{
// The first entry of the type, with its position as the index. Type 0, and
// a type the list lacks (traced), answer the shared empty entry and index -1.
// The entry is read-only: a caller that changes a credit does so through the
// index, so a missing currency is never written to.
const UserCurrencyCredit& Find(const UserCurrenciesCredit& list, std::uint32_t currencyType, std::int32_t& index);
const UserCurrencyCredit& Find(const UserCurrenciesCredit& list, std::uint32_t currencyType);
}

// The wire forms: an entry's fields in order (its second date-time is not
// sent); a list as a 16-bit count and the entries. On failure the target is
// left as it was.
void Deserialize(Orrin::MemoryReader& reader, UserCurrencyCredit& credit);
void Deserialize(Orrin::MemoryReader& reader, UserCurrenciesCredit& list);
}
