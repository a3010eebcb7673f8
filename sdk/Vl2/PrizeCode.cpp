/*
 * Checks an eight-digit hexadecimal prize code, splits it into a four-digit group and item, and
 * derives the prize kind from a fixed table of groups and items; two groups also keep a number
 * read from the item.
 */
#include "Vl2/PrizeCode.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace Vl2
{
namespace
{
// TryParse has checked that these four characters are hex digits, so the value is at most 0xFFFF
// and the parse cannot overflow.
std::uint32_t HexValue(std::string_view digits)
{
    std::uint32_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return value;
}

PrizeKind KindOfCurrency(std::string_view item)
{
    if (item == "0001")
        return 2;
    if (item == "0002")
        return 6;
    if (item == "0003")
        return 7;
    if (item == "0004")
        return 8;
    if (item == "0006")
        return 11;
    return 0;
}
}

bool PrizeCode::TryParse(std::string_view text)
{
    if (text.size() != 8 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return false;

    const std::string_view group = text.substr(0, 4);
    const std::string_view item = text.substr(4);
    m_group = group;
    m_item = item;
    m_kind = 0;
    // Example: "0101000A" keeps group "0101" and item "000A", and gives kind 1 and first number
    // 10.
    if (group == "0002")
        m_kind = KindOfCurrency(item);
    else if (group == "0101")
    {
        m_kind = 1;
        m_firstNumber = HexValue(item);
    }
    else if (group == "0003")
        m_kind = 3;
    else if (group == "0004")
    {
        m_kind = item == "0001" ? 10 : 4;
        m_secondNumber = item == "0001" ? 0 : HexValue(item);
    }
    else if (group == "0005")
        m_kind = 5;
    else if (group == "0006")
        m_kind = 9;
    return true;
}
}
