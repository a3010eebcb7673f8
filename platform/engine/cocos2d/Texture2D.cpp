/*
 * Textures that keep a copy of their RGBA pixels. Each gets a name from an increasing process-wide
 * counter, and a live counter tracks how many exist. initWithData replaces size and pixels;
 * updateWithData overwrites a rectangle in place and counts the update.
 */
#include "cocos2d/Texture2D.h"

#include <atomic>
#include <cstring>

namespace cocos2d
{
namespace
{
std::atomic<unsigned> liveTextures{0};
}

Texture2D::Texture2D()
{
    static std::atomic<unsigned> lastName{0};
    // Pre-increment, so names start at 1.
    m_name = ++lastName;
    ++liveTextures;
}

Texture2D::~Texture2D()
{
    --liveTextures;
}

unsigned Texture2D::getLiveTextureCount()
{
    return liveTextures;
}

bool Texture2D::initWithData(
    const void* data, std::size_t dataLength, PixelFormat, int pixelsWide, int pixelsHigh, const Size& contentSize)
{
    // The data must cover width × height × 4 bytes: a 2×3 texture needs 24. Extra bytes are
    // ignored, since exactly that many are copied.
    if (!data || pixelsWide <= 0 || pixelsHigh <= 0 ||
        dataLength < static_cast<std::size_t>(pixelsWide) * static_cast<std::size_t>(pixelsHigh) * 4)
        return false;
    m_width = pixelsWide;
    m_height = pixelsHigh;
    m_contentSize = contentSize;
    auto* bytes = static_cast<const std::uint8_t*>(data);
    m_pixels.assign(bytes, bytes + static_cast<std::size_t>(pixelsWide) * static_cast<std::size_t>(pixelsHigh) * 4);
    return true;
}

bool Texture2D::updateWithData(const void* data, int offsetX, int offsetY, int width, int height)
{
    // The rectangle must lie inside the current size; before initWithData the size is zero, so
    // every update fails.
    if (!data || offsetX < 0 || offsetY < 0 || width <= 0 || height <= 0 || offsetX + width > m_width ||
        offsetY + height > m_height)
        return false;
    auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    // Source rows are packed at width × 4 bytes; destination rows step by the texture's full
    // width.
    for (int row = 0; row < height; ++row)
        std::memcpy(&m_pixels[(static_cast<std::size_t>(offsetY + row) * m_width + offsetX) * 4],
            bytes + static_cast<std::size_t>(row) * rowBytes, rowBytes);
    ++m_updates;
    return true;
}
}
