/*
 * Trims ASCII white space from either end of a byte string and parses a whole string as a 32-bit
 * unsigned number through strtoul.
 */
#include "Orrin/TextFunctions.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace Orrin
{
namespace
{
bool IsSpace(char c)
{
    // Bytes of 0x80 and above are rejected before isspace is called, so a lead byte of a multibyte
    // character is never trimmed.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && std::isspace(byte);
}
}

std::string TrimLeft(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size() && IsSpace(text[begin]))
        ++begin;
    return std::string(text.substr(begin));
}

std::string TrimRight(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0 && IsSpace(text[end - 1]))
        --end;
    return std::string(text.substr(0, end));
}

std::string Trim(std::string_view text)
{
    return TrimLeft(TrimRight(text));
}

bool TryParseUnsigned(std::string_view text, int base, std::uint32_t& target)
{
    if (text.empty())
        return false;
    const std::string copy(text); // strtoul needs the terminating NUL
    char* end = nullptr;
    // Cleared first so that ERANGE can only come from this call.
    errno = 0;
    const unsigned long value = std::strtoul(copy.c_str(), &end, base);
    // strtoul is 64-bit here: a value past 32 bits (or a negated one) does not fit
    if (errno == ERANGE || value > std::numeric_limits<std::uint32_t>::max())
    {
        target = std::numeric_limits<std::uint32_t>::max();
        return false;
    }
    target = static_cast<std::uint32_t>(value);
    // False if anything follows the digits: "12x" in base 10 sets target to 12 and answers false.
    return end == copy.c_str() + copy.size();
}
}
