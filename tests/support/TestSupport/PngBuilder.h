#pragma once

#include <cstdint>
#include <string>
#include <vector>

// PNG and JPEG pictures for tests.
namespace TestSupport
{
// The PNG encoding of a picture of width × height pixels, four bytes a pixel
// (red, green, blue, alpha), rows from the top. Throws std::runtime_error when
// the pixels do not fit the size.
std::string EncodePng(std::uint32_t width, std::uint32_t height, const std::vector<unsigned char>& rgba);

// A PNG whose header announces width × height pixels (with a valid checksum)
// while its data holds a single pixel, as a hostile or damaged file would.
std::string PngAnnouncing(std::uint32_t width, std::uint32_t height);

// A 1 × 1 PNG cut off after the header chunk and the start of a chunk of that
// type whose length field claims length bytes (41 bytes in all).
std::string PngClaimingChunk(const std::string& type, std::uint32_t length);

// The baseline JPEG encoding (quality 95) of a picture of width × height
// pixels, three bytes a pixel (red, green, blue), rows from the top. Throws
// std::runtime_error when the pixels do not fit the size.
std::string EncodeJpeg(std::uint32_t width, std::uint32_t height, const std::vector<unsigned char>& rgb);
}
