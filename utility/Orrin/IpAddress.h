#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Orrin
{
// An IPv4 address with its dotted text, always in the normal "%u.%u.%u.%u" form.
class IpAddress
{
public:
    IpAddress(); // 0.0.0.0
    explicit IpAddress(std::string_view text);

    // "any" (0.0.0.0), "localhost" (127.0.0.1), either in any letter case, or
    // dotted decimal: blanks around it and runs of dots are ignored, each of
    // the four numbers 0 to 255. Anything else traces and throws "Invalid
    // operation", leaving the address as it was.
    void InitFromString(std::string_view text);
    // The first number of the text is the most significant byte.
    void InitFromUint32(std::uint32_t value);

    std::string ToString() const { return m_text; }
    std::uint32_t GetValue() const { return m_value; }

private:
    std::string m_text;
    std::uint32_t m_value = 0;
};

class IpEndpoint
{
public:
    IpEndpoint() = default;
    IpEndpoint(const IpAddress& address, std::uint16_t port) : m_address(address), m_port(port) {}

    IpAddress GetAddress() const { return m_address; }
    std::uint16_t GetPort() const { return m_port; }
    // "%s:%u"
    std::string ToString() const;

private:
    IpAddress m_address;
    std::uint16_t m_port = 0;
};
}
