/*
 * Builds PNG and JPEG fixtures in memory: well-formed pictures through libpng's simplified API and
 * libjpeg, and damaged PNGs made by patching the bytes of a well-formed 1 × 1 PNG.
 */
#include "TestSupport/PngBuilder.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace TestSupport
{
namespace
{
// Overwrites four bytes at `at`, most significant first, without growing the string, so at + 4
// must not exceed its size.
void PutBigEndian(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}
}

std::string EncodePng(std::uint32_t width, std::uint32_t height, const std::vector<unsigned char>& rgba)
{
    // The product is taken in std::size_t, so large 32-bit sizes do not wrap before the
    // comparison.
    if (rgba.size() != std::size_t{width} * height * 4)
        throw std::runtime_error("the pixels do not fit the picture size");
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // This first pass, with no buffer, only reports the encoded size, which the second pass then
    // fills.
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
    // Width sits at offset 16 and height at 20; the checksum at 29 covers 17 bytes from offset 12:
    // the type plus the 13 data bytes.
    PutBigEndian(png, 16, width);
    PutBigEndian(png, 20, height);
    auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
    PutBigEndian(png, 29, static_cast<std::uint32_t>(crc));
    return png;
}

std::string PngClaimingChunk(const std::string& type, std::uint32_t length)
{
    if (type.size() != 4)
        throw std::runtime_error("a chunk type has four letters");
    // The first 33 bytes are the signature plus the whole header chunk (8 + 4 + 4 + 13 + 4).
    std::string png = EncodePng(1, 1, {1, 2, 3, 4}).substr(0, 33);
    png += std::string(4, '\0');
    PutBigEndian(png, 33, length);
    return png + type;
}

std::string EncodeJpeg(std::uint32_t width, std::uint32_t height, const std::vector<unsigned char>& rgb)
{
    if (rgb.size() != std::size_t{width} * height * 3)
        throw std::runtime_error("the pixels do not fit the picture size");
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    // The fixtures are well formed; an error here is a fault of the test.
    errors.error_exit = [](j_common_ptr) { std::abort(); };
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height)
    {
        // Row n starts n × width × 3 bytes into the pixels.
        auto* row = const_cast<JSAMPROW>(rgb.data() + std::size_t{cinfo.next_scanline} * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The output is copied out of the buffer that jpeg_mem_dest allocated before that buffer is
    // freed.
    std::string jpeg(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return jpeg;
}
}
