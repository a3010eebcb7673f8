#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The two compression paths behind Sha256HexDigest, open to the tests so
// that each is checked against the standard vectors on any machine.
namespace Orrin::Detail
{
using Sha256Blocks = void (*)(std::uint32_t state[8], const unsigned char* data, std::size_t blocks);

void Sha256BlocksPortable(std::uint32_t state[8], const unsigned char* data, std::size_t blocks);

// Needs SHA, SSSE3 and SSE4.1; ask HasSha256Instructions first.
void Sha256BlocksHardware(std::uint32_t state[8], const unsigned char* data, std::size_t blocks);
bool HasSha256Instructions();

std::string Sha256HexDigest(std::string_view text, Sha256Blocks blocks);
}
