#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace Vl2
{
// The kind of prize an eight-digit prize code stands for; the purchase model
// keys its product lists by it.
using PrizeKind = std::int32_t;

// A prize code of the finance service: a four-digit group and a four-digit
// item, both hexadecimal text, classified into a prize kind.
class PrizeCode
{
public:
    PrizeCode() = default;
    PrizeCode(std::string group, std::string item) : m_group(std::move(group)), m_item(std::move(item)) {}

    // Takes exactly eight hexadecimal digits; anything else answers false and
    // changes nothing. A code of an unknown group is taken with kind 0.
    bool TryParse(std::string_view text);
    // The group followed by the item.
    std::string ToString() const { return m_group + m_item; }

    const std::string& GetGroup() const { return m_group; }
    const std::string& GetItem() const { return m_item; }
    std::uint32_t GetFirstNumber() const { return m_firstNumber; }
    PrizeKind GetKind() const { return m_kind; }
    std::uint32_t GetSecondNumber() const { return m_secondNumber; }

private:
    std::string m_group = "0000";
    std::string m_item = "0000";
    std::uint32_t m_firstNumber = 0;
    PrizeKind m_kind = 0;
    std::uint32_t m_secondNumber = 0;
};
}
