#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Orrin
{
// Copies without the leading, the trailing or both runs of white space
// (isspace in the C locale). A byte of 0x80 or above is never white space.
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
std::string Trim(std::string_view text);

// strtoul over the whole text in the given base. False for an empty text
// (target unchanged), for trailing characters that are not digits (target set
// to what was converted) and for a value that does not fit 32 bits (target set
// to 0xFFFFFFFF).
bool TryParseUnsigned(std::string_view text, int base, std::uint32_t& target);

}
