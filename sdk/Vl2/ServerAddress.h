#pragma once

#include "Orrin/IpAddress.h"

#include <string_view>

namespace Vl2
{
// An address a server sends (a login server's redirect, a transfer): taken
// only as four dotted decimal numbers of 0 to 255, nothing around them, no
// leading zeros. Answers false and leaves the address as it was otherwise.
bool TryParseServerAddress(std::string_view text, Orrin::IpAddress& address);
}
