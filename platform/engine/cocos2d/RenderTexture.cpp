/*
 * Software drawing into an RGBA byte buffer whose rows run from the bottom. beginWithClear fills
 * the buffer. drawNode walks the node tree, combining transforms, and blends each sprite's texture
 * into the pixels it covers. end copies the rows, top first, into the texture. m_textureCurrent
 * records whether that texture still matches the buffer, so FillImage can take its rows instead of
 * flipping them again; newImage and saveToFile both go through FillImage.
 */
#include "cocos2d/RenderTexture.h"

#include "cocos2d/Image.h"
#include "cocos2d/Sprite.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace cocos2d
{
namespace
{
unsigned char ToByte(float value)
{
    // Clamped to 0..1 before scaling, so out-of-range inputs saturate; 0.5 gives 127.5, which
    // lround makes 128.
    return static_cast<unsigned char>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255));
}
}

RenderTexture* RenderTexture::create(int width, int height, Texture2D::PixelFormat)
{
    if (width < 1 || height < 1)
        return nullptr;
    auto* texture = new RenderTexture();
    texture->m_width = width;
    texture->m_height = height;
    // Four bytes per pixel, all zero: transparent black until a clear or a draw.
    texture->m_pixels.assign(std::size_t(width) * height * 4, 0);
    texture->m_texture = new Texture2D();
    texture->setContentSize({static_cast<float>(width), static_cast<float>(height)});
    texture->init();
    texture->autorelease();
    return texture;
}

RenderTexture::~RenderTexture()
{
    if (m_texture)
        m_texture->release();
}

void RenderTexture::beginWithClear(float r, float g, float b, float a)
{
    const unsigned char colour[4] = {ToByte(r), ToByte(g), ToByte(b), ToByte(a)};
    for (std::size_t i = 0; i < m_pixels.size(); i += 4)
        std::copy(colour, colour + 4, &m_pixels[i]);
    // The buffer now differs from the texture until end copies it over.
    m_textureCurrent = false;
}

void RenderTexture::drawNode(Node* node)
{
    if (node)
    {
        drawTree(node, Mat4());
        m_textureCurrent = false;
    }
}

void RenderTexture::drawTree(Node* node, const Mat4& parent)
{
    if (!node->isVisible())
        return;
    const Size& size = node->getContentSize();
    const Vec2& anchor = node->getAnchorPoint();
    // The anchor shift puts the local origin at the content's corner: anchor (0.5, 0.5) with size
    // 10×10 moves it by (-5, -5), centring the 0..10 rectangle on the anchor.
    const Mat4 transform = parent * node->getNodeToParentTransform() *
                           Mat4::translation({-anchor.x * size.width, -anchor.y * size.height, 0});
    auto* sprite = dynamic_cast<Sprite*>(node);
    Texture2D* texture = sprite ? sprite->getTexture() : nullptr;
    // Nodes without a sprite texture, with empty pixels or with zero size draw nothing themselves,
    // but their children are still visited below.
    if (texture && !texture->getPixels().empty() && size.width > 0 && size.height > 0)
    {
        const Vec3 low = transform.transformPoint({0, 0, 0});
        const Vec3 high = transform.transformPoint({size.width, size.height, 0});
        // Only two corners are transformed and then ordered, so a negative scale still yields a
        // valid box; the result is always axis-aligned.
        const float x0 = std::min(low.x, high.x), x1 = std::max(low.x, high.x);
        const float y0 = std::min(low.y, high.y), y1 = std::max(low.y, high.y);
        const int texW = texture->getPixelsWide(), texH = texture->getPixelsHigh();
        const auto& source = texture->getPixels();
        // Covered pixels are clipped to the picture, so a sprite partly outside draws only its
        // visible part.
        const int firstX = std::max(0, static_cast<int>(std::floor(x0)));
        const int lastX = std::min(m_width, static_cast<int>(std::ceil(x1)));
        const int firstY = std::max(0, static_cast<int>(std::floor(y0)));
        const int lastY = std::min(m_height, static_cast<int>(std::ceil(y1)));
        for (int y = firstY; y < lastY; ++y)
        {
            // Sampled at the pixel centre. With y0 = 10 and y1 = 20, pixel row 10 gives v = 0.05,
            // which maps to texture row 3 of 4 after the flip below.
            float v = (y + 0.5f - y0) / (y1 - y0);
            if (v < 0 || v >= 1)
                continue;
            // Texture rows run from the top.
            int row = std::clamp(static_cast<int>((1 - v) * texH), 0, texH - 1);
            for (int x = firstX; x < lastX; ++x)
            {
                float u = (x + 0.5f - x0) / (x1 - x0);
                if (u < 0 || u >= 1)
                    continue;
                int column = std::clamp(static_cast<int>(u * texW), 0, texW - 1);
                const unsigned char* s = &source[(std::size_t(row) * texW + column) * 4];
                unsigned char* d = &m_pixels[(std::size_t(y) * m_width + x) * 4];
                // Straight-alpha "over" blend with rounding. A source channel of 255 at alpha 128
                // over 0 gives (32640 + 127) / 255 = 128.
                const int alpha = s[3];
                for (int k = 0; k < 3; ++k)
                    d[k] = static_cast<unsigned char>((s[k] * alpha + d[k] * (255 - alpha) + 127) / 255);
                // Result alpha is the source alpha plus what the destination keeps of its own; it
                // stays within 255 (alpha 0 over 255 gives 255).
                d[3] = static_cast<unsigned char>(alpha + (d[3] * (255 - alpha) + 127) / 255);
            }
        }
    }
    // Children come after the parent, so they blend over it, and they are placed relative to the
    // parent's anchored corner.
    for (Node* child : node->getChildren())
        drawTree(child, transform);
}

// Reverses the row order: row 0 of the result is the buffer's last row, the top of the picture.
std::vector<unsigned char> RenderTexture::Upright() const
{
    std::vector<unsigned char> upright(m_pixels.size());
    const std::size_t rowBytes = std::size_t(m_width) * 4;
    for (int y = 0; y < m_height; ++y)
        std::copy_n(&m_pixels[std::size_t(m_height - 1 - y) * rowBytes], rowBytes, &upright[std::size_t(y) * rowBytes]);
    return upright;
}

void RenderTexture::end()
{
    std::vector<unsigned char> upright = Upright();
    // The texture is reinitialised on each end with the current size and the top-first rows.
    m_texture->initWithData(upright.data(), upright.size(), Texture2D::PixelFormat::RGBA8888, m_width, m_height,
        {static_cast<float>(m_width), static_cast<float>(m_height)});
    m_textureCurrent = true;
}

bool RenderTexture::FillImage(Image& image, bool upright) const
{
    // Not upright: the buffer as it is, with the bottom row first.
    if (!upright)
        return image.initWithRawData(m_pixels.data(), m_pixels.size(), m_width, m_height, 8);
    // Since the pass ended, the texture already holds the rows from the top.
    if (m_textureCurrent)
    {
        const auto& rows = m_texture->getPixels();
        return image.initWithRawData(rows.data(), rows.size(), m_width, m_height, 8);
    }
    // Drawn since the last end, so the texture is stale and the rows are flipped afresh.
    const std::vector<unsigned char> rows = Upright();
    return image.initWithRawData(rows.data(), rows.size(), m_width, m_height, 8);
}

Image* RenderTexture::newImage(bool flipImage) const
{
    auto* image = new Image();
    FillImage(*image, flipImage);
    image->autorelease();
    return image;
}

bool RenderTexture::saveToFile(const std::string& path, bool isRGB) const
{
    Image image;
    if (!FillImage(image, true))
    {
        // The picture could not be put into the image; errno is set so the caller still gets a
        // reason.
        errno = EINVAL;
        return false;
    }
    return image.saveToFile(path, isRGB);
}
}
