/*
 * Looks up a user's currency credits by prize code or by currency type, and reads the credit list
 * from the wire. Both lookups scan the list in order, so the first match wins when codes or types
 * repeat. A prize-code miss traces and throws, while a type miss answers a shared default entry
 * and index -1. Each deserializer fills a local value and moves it into the target only after
 * every read has returned.
 */
#include "Vl2/UserCurrencies.h"

#include "Orrin/Exception.h"
#include "Orrin/Trace.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace Vl2
{
namespace
{
const UserCurrencyCredit* FindByPrizeCode(const UserCurrenciesCredit& list, std::string_view prizeCode)
{
    // Matches each entry's prizeCode by projection, byte for byte, so "0A1B" and "0a1b" are
    // different codes.
    const auto found = std::ranges::find(list.credits, prizeCode, &UserCurrencyCredit::prizeCode);
    return found != list.credits.end() ? &*found : nullptr;
}
}

bool UserCurrenciesCredit::Contains(std::string_view prizeCode) const
{
    return FindByPrizeCode(*this, prizeCode) != nullptr;
}

const UserCurrencyCredit& UserCurrenciesCredit::Find(std::string_view prizeCode) const
{
    if (const UserCurrencyCredit* credit = FindByPrizeCode(*this, prizeCode))
        return *credit;
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning("FAIL: %s - %s", ORRIN_FUNCTION, "CurrencyType does not exist");
        Orrin::Trace::WriteInfo("  PrizeCode: %s", prizeCode);
    }
    ORRIN_THROW_INVALID_ARGUMENT();
}

namespace Currency
{
const UserCurrencyCredit& Find(const UserCurrenciesCredit& list, std::uint32_t currencyType, std::int32_t& index)
{
    // One static default entry answers every miss, so the reference returned for a miss stays
    // valid after the list is gone.
    static const UserCurrencyCredit empty;
    index = -1;
    // Type 0 returns here without a trace, before the list is scanned.
    if (currencyType == 0)
        return empty;
    for (std::size_t i = 0; i < list.credits.size(); ++i)
    {
        if (list.credits[i].currencyType == currencyType)
        {
            index = static_cast<std::int32_t>(i);
            return list.credits[i];
        }
    }
    // Only a nonzero type that no entry has reaches this trace.
    std::lock_guard lock(Orrin::Trace::GetMutex());
    Orrin::Trace::WriteWarning("FAIL: %s - %s", ORRIN_FUNCTION, "CurrencyType does not exist.");
    return empty;
}

const UserCurrencyCredit& Find(const UserCurrenciesCredit& list, std::uint32_t currencyType)
{
    std::int32_t index = -1;
    return Find(list, currencyType, index);
}
}

void Deserialize(Orrin::MemoryReader& reader, UserCurrencyCredit& credit)
{
    UserCurrencyCredit read;
    read.currencyType = reader.ReadUint32();
    Orrin::Deserialize(reader, read.currencyName);
    Orrin::Deserialize(reader, read.prizeCode);
    read.amount = reader.ReadUint32();
    read.secondNumber = reader.ReadUint32();
    read.number64 = reader.ReadUint64();
    Orrin::Deserialize(reader, read.dateTime);
    credit = std::move(read);
}

void Deserialize(Orrin::MemoryReader& reader, UserCurrenciesCredit& list)
{
    UserCurrenciesCredit read;
    const std::uint16_t count = reader.ReadUint16();
    // no room reserved from the count: it comes from the wire
    for (std::uint16_t i = 0; i < count; ++i)
        Deserialize(reader, read.credits.emplace_back());
    list = std::move(read);
}
}
