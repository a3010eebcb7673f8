#include "Vl2/ServerAddress.h"

#include <arpa/inet.h>

#include <string>

namespace Vl2
{
bool TryParseServerAddress(std::string_view text, Orrin::IpAddress& address)
{
    // inet_pton reads up to the first zero byte; whatever follows it would
    // pass unseen
    if (text.find('\0') != std::string_view::npos)
        return false;
    in_addr parsed{};
    if (inet_pton(AF_INET, std::string(text).c_str(), &parsed) != 1)
        return false;
    address.InitFromUint32(ntohl(parsed.s_addr));
    return true;
}
}
