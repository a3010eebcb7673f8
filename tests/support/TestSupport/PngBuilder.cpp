#include "TestSupport/PngBuilder.h"

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace TestSupport
{
namespace
{
void PutBigEndian(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}
}

std::string EncodePng(std::uint32_t width, std::uint32_t height, const std::vector<unsigned char>& rgba)
{
    if (rgba.size() != std::size_t{width} * height * 4)
        throw std::runtime_error("the pixels do not fit the picture size");
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
        throw std::runtime_error("cannot encode the picture");
    std::string png(size, '\0');
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr))
        throw std::runtime_error("cannot encode the picture");
    png.resize(size);
    return png;
}

std::string PngAnnouncing(std::uint32_t width, std::uint32_t height)
{
    // The signature (8 bytes), then the header chunk: length, "IHDR", width,
    // height, five more bytes and the checksum over type and data.
    std::string png = EncodePng(1, 1, {1, 2, 3, 4});
    PutBigEndian(png, 16, width);
    PutBigEndian(png, 20, height);
    auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
    PutBigEndian(png, 29, static_cast<std::uint32_t>(crc));
    return png;
}
}
