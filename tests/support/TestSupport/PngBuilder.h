#pragma once

#include <cstdint>
#include <string>
#include <vector>

// PNG pictures for tests.
namespace TestSupport
{
// The PNG encoding of a picture of width × height pixels, four bytes a pixel
// (red, green, blue, alpha), rows from the top. Throws std::runtime_error when
// the pixels do not fit the size.
std::string EncodePng(std::uint32_t width, std::uint32_t height, const std::vector<unsigned char>& rgba);

// A PNG whose header announces width × height pixels (with a valid checksum)
// while its data holds a single pixel, as a hostile or damaged file would.
std::string PngAnnouncing(std::uint32_t width, std::uint32_t height);
}
