#pragma once

#include <string>
#include <string_view>

namespace Orrin
{
// The SHA-256 digest of the text's bytes as 64 lower-case hexadecimal digits.
// Uses the processor's SHA instructions where it has them.
std::string Sha256HexDigest(std::string_view text);
}
