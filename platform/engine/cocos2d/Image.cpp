#include "cocos2d/Image.h"

#include "cocos2d/ReplacingFile.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace cocos2d
{
namespace
{
// The longest side of a picture the engine takes, that of its largest texture.
// A header that announces more is refused before pixel memory is taken for it.
constexpr png_uint_32 maxSide = 16384;

bool EndsWithIgnoringCase(const std::string& text, const std::string& lowerSuffix)
{
    return text.size() >= lowerSuffix.size() &&
           std::equal(lowerSuffix.rbegin(), lowerSuffix.rend(), text.rbegin(),
               [](char expected, char c) { return std::tolower(static_cast<unsigned char>(c)) == expected; });
}

// A picture being read; what libpng keeps for it is freed however the read ends.
struct PngRead
{
    PngRead()
    {
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
    }
    ~PngRead() { png_image_free(&image); }
    PngRead(const PngRead&) = delete;
    PngRead& operator=(const PngRead&) = delete;

    png_image image;
};
}

bool Image::initWithImageData(const unsigned char* data, std::size_t size)
{
    PngRead read;
    png_image& image = read.image;
    if (!data || size == 0 || !png_image_begin_read_from_memory(&image, data, size))
        return false;
    if (image.width > maxSide || image.height > maxSide)
        return false;
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return false;
    m_width = static_cast<int>(image.width);
    m_height = static_cast<int>(image.height);
    m_rgba = std::move(pixels);
    return true;
}

bool Image::initWithRawData(
    const unsigned char* data, std::size_t size, int width, int height, int bitsPerComponent, bool)
{
    if (!data || bitsPerComponent != 8 || width <= 0 || height <= 0 || static_cast<png_uint_32>(width) > maxSide ||
        static_cast<png_uint_32>(height) > maxSide ||
        size != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        return false;
    m_width = width;
    m_height = height;
    m_rgba.assign(data, data + size);
    return true;
}

bool Image::saveToFile(const std::string& filename, bool isToRGB) const
{
    if (m_rgba.empty() || !EndsWithIgnoringCase(filename, ".png"))
        return false;

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(m_width);
    image.height = static_cast<png_uint_32>(m_height);
    image.format = PNG_FORMAT_RGBA;
    const unsigned char* pixels = m_rgba.data();
    std::vector<unsigned char> rgb;
    if (isToRGB)
    {
        rgb.reserve(m_rgba.size() / 4 * 3);
        for (std::size_t i = 0; i < m_rgba.size(); i += 4)
            rgb.insert(rgb.end(), &m_rgba[i], &m_rgba[i] + 3);
        image.format = PNG_FORMAT_RGB;
        pixels = rgb.data();
    }

    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr))
        return false;
    std::vector<unsigned char> encoded(size);
    if (!png_image_write_to_memory(&image, encoded.data(), &size, 0, pixels, 0, nullptr))
        return false;
    ReplacingFile file(filename);
    return file.isOpen() && file.write(encoded.data(), size) && file.commit();
}
}
