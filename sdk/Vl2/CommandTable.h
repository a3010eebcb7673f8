#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace Vl2
{
// A decoder's table of small handlers by command type (decode, check, act):
// the handler of the type, or null for a type the table does not hold.
template <typename Handler, std::size_t Size>
constexpr Handler FindHandler(const std::pair<std::uint8_t, Handler> (&table)[Size], std::uint8_t type)
{
    for (const auto& [known, handler] : table)
        if (known == type)
            return handler;
    return nullptr;
}
}
