/*
 * Percent-encodes text byte by byte: unreserved characters are kept and everything else becomes
 * "%" plus two hex digits, using the case chosen by the caller.
 */
#include "transfer/PercentEncode.h"

namespace transfer
{
namespace
{
std::string Encode(std::string_view text, bool keepSlash, bool blankAsPlus, const char* hex)
{
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text)
    {
        // Converted to unsigned so that bytes above 0x7F give nibbles 0 to 15; the UTF-8 pair C3
        // A9 becomes "%C3%A9", or "%c3%a9" in form encoding.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~' || (keepSlash && c == '/'))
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

std::string PercentEncode(std::string_view text, bool keepSlash)
{
    return Encode(text, keepSlash, false, "0123456789ABCDEF");
}

std::string FormEncode(std::string_view text)
{
    return Encode(text, false, true, "0123456789abcdef");
}
}
