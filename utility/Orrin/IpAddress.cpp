/*
 * Converts IPv4 addresses between text and a 32-bit value and keeps both forms in IpAddress.
 * InitFromString turns "any" and "localhost" into the I/O manager's dotted texts and parses those
 * again, and hands dotted text to ParseDotted. Either way, InitFromUint32 sets the canonical text
 * and the value together.
 */
#include "Orrin/IpAddress.h"

#include "Orrin/CainString.h"
#include "Orrin/Exception.h"
#include "Orrin/Format.h"
#include "Orrin/IoServiceManager.h"
#include "Orrin/TextFunctions.h"
#include "Orrin/Trace.h"

#include <cstdlib>
#include <vector>

namespace Orrin
{
namespace
{
// Four numbers of at most 255 between dots; empty pieces are dropped.
bool ParseDotted(std::string_view text, std::uint32_t& value)
{
    // The loop runs while begin is at most the size, so the piece after the last dot is kept.
    // "1..2.3.4" still gives four pieces because the empty piece between the dots is skipped.
    const std::string trimmed = Trim(text);
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    while (begin <= trimmed.size())
    {
        std::size_t dot = trimmed.find('.', begin);
        if (dot == std::string::npos)
            dot = trimmed.size();
        if (dot > begin)
            pieces.push_back(trimmed.substr(begin, dot - begin));
        begin = dot + 1;
    }
    if (pieces.size() != 4)
        return false;
    value = 0;
    for (const std::string& piece : pieces)
    {
        char* end = nullptr;
        const unsigned long number = std::strtoul(piece.c_str(), &end, 10);
        if (end != piece.c_str() + piece.size() || number > 255)
            return false;
        value = (value << 8) | static_cast<std::uint32_t>(number);
    }
    return true;
}
}

IpAddress::IpAddress()
{
    InitFromUint32(0);
}

IpAddress::IpAddress(std::string_view text)
{
    InitFromString(text);
}

void IpAddress::InitFromString(std::string_view text)
{
    const CainString key(text);
    // The parse writes to a local and stores only on success, so a refused text leaves the address
    // unchanged.
    std::uint32_t value = 0;
    // The I/O service comes up with the first of these, as the socket layer must.
    if (key == "any")
        InitFromString(Asio::AnyAddressText());
    else if (key == "localhost")
        InitFromString(Asio::LocalhostAddressText());
    else if (ParseDotted(text, value))
        InitFromUint32(value);
    else
    {
        {
            std::lock_guard lock(Trace::GetMutex());
            Trace::WriteWarning("FAIL: %s - %s", ORRIN_FUNCTION, "Not a valid IP address");
            Trace::WriteInfo("  address: %s", text);
        }
        ORRIN_THROW_INVALID_OPERATION();
    }
}

void IpAddress::InitFromUint32(std::uint32_t value)
{
    m_text = Format("%u.%u.%u.%u", value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
    m_value = value;
}

std::string IpEndpoint::ToString() const
{
    return Format("%s:%u", m_address.ToString(), m_port);
}
}
