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
    errno = 0;
    const unsigned long value = std::strtoul(copy.c_str(), &end, base);
    // strtoul is 64-bit here: a value past 32 bits (or a negated one) does not fit
    if (errno == ERANGE || value > std::numeric_limits<std::uint32_t>::max())
    {
        target = std::numeric_limits<std::uint32_t>::max();
        return false;
    }
    target = static_cast<std::uint32_t>(value);
    return end == copy.c_str() + copy.size();
}

namespace
{
std::string EncodeQueryValue(std::string_view text, bool blankAsPlus, const char* hex)
{
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~')
            encoded += c;
        else if (c == ' ' && blankAsPlus)
            encoded += '+';
        else
        {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}
}

std::string PercentEncode(std::string_view text)
{
    return EncodeQueryValue(text, false, "0123456789ABCDEF");
}

std::string FormEncode(std::string_view text)
{
    return EncodeQueryValue(text, true, "0123456789abcdef");
}
}
