#pragma once

#include "cocos2d/Ref.h"
#include "cocos2d/Types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cocos2d
{
// A texture. Nothing is drawn on this platform; a texture keeps its name, a
// number unique in the process, and the pixels it was given, so that what
// would be shown can be read back.
class Texture2D : public Ref
{
public:
    enum class PixelFormat
    {
        RGBA8888,
    };

    Texture2D();
    ~Texture2D() override;

    unsigned getName() const { return m_name; }

    // The textures alive in the process.
    static unsigned getLiveTextureCount();

    // Pixels of 4 bytes, rows top to bottom; false when the length does not cover the size.
    bool initWithData(const void* data, std::size_t dataLength, PixelFormat format, int pixelsWide, int pixelsHigh,
        const Size& contentSize);
    // Replaces a rectangle of the pixels with the rows of data.
    bool updateWithData(const void* data, int offsetX, int offsetY, int width, int height);

    int getPixelsWide() const { return m_width; }
    int getPixelsHigh() const { return m_height; }
    const Size& getContentSize() const { return m_contentSize; }
    const std::vector<std::uint8_t>& getPixels() const { return m_pixels; }
    // Pixel updates so far.
    unsigned getUpdateCount() const { return m_updates; }

private:
    unsigned m_name;
    int m_width = 0;
    int m_height = 0;
    Size m_contentSize;
    std::vector<std::uint8_t> m_pixels;
    unsigned m_updates = 0;
};
}
