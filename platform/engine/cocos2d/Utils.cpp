#include "cocos2d/Utils.h"

#include "cocos2d/Director.h"
#include "cocos2d/EventDispatcher.h"
#include "cocos2d/EventListener.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/GLView.h"
#include "cocos2d/Image.h"
#include "cocos2d/Scene.h"
#include "cocos2d/Sprite.h"
#include "cocos2d/Texture2D.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace cocos2d::utils
{
namespace
{
struct Canvas
{
    int width;
    int height;
    std::vector<std::uint8_t> rgba;
};

// Draws the texture into the canvas over the rectangle its corners span in
// world coordinates (y up), nearest pixel, alpha over what is there.
void DrawTexture(Canvas& canvas, const Texture2D& texture, const Vec3& from, const Vec3& to)
{
    const int textureWidth = texture.getPixelsWide();
    const int textureHeight = texture.getPixelsHigh();
    const auto& pixels = texture.getPixels();
    const float left = std::min(from.x, to.x);
    const float right = std::max(from.x, to.x);
    const float bottom = std::min(from.y, to.y);
    const float top = std::max(from.y, to.y);
    if (textureWidth <= 0 || textureHeight <= 0 || right - left < 0.5f || top - bottom < 0.5f ||
        pixels.size() < static_cast<std::size_t>(textureWidth) * static_cast<std::size_t>(textureHeight) * 4)
        return;
    const bool mirroredX = to.x < from.x;
    const bool mirroredY = to.y < from.y;
    const int firstColumn = std::max(0, static_cast<int>(std::floor(left)));
    const int lastColumn = std::min(canvas.width, static_cast<int>(std::ceil(right)));
    for (int row = 0; row < canvas.height; ++row)
    {
        // Canvas rows run from the top; world y runs up.
        const float y = static_cast<float>(canvas.height - row) - 0.5f;
        if (y < bottom || y >= top)
            continue;
        float v = (top - y) / (top - bottom);
        if (mirroredY)
            v = 1 - v;
        const int textureRow =
            std::clamp(static_cast<int>(v * static_cast<float>(textureHeight)), 0, textureHeight - 1);
        for (int column = firstColumn; column < lastColumn; ++column)
        {
            const float x = static_cast<float>(column) + 0.5f;
            if (x < left || x >= right)
                continue;
            float u = (x - left) / (right - left);
            if (mirroredX)
                u = 1 - u;
            const int textureColumn =
                std::clamp(static_cast<int>(u * static_cast<float>(textureWidth)), 0, textureWidth - 1);
            const std::uint8_t* source =
                &pixels[(static_cast<std::size_t>(textureRow) * static_cast<std::size_t>(textureWidth) +
                            static_cast<std::size_t>(textureColumn)) *
                        4];
            std::uint8_t* target =
                &canvas.rgba[(static_cast<std::size_t>(row) * static_cast<std::size_t>(canvas.width) +
                                 static_cast<std::size_t>(column)) *
                             4];
            const unsigned alpha = source[3];
            for (int channel = 0; channel < 3; ++channel)
                target[channel] =
                    static_cast<std::uint8_t>((source[channel] * alpha + target[channel] * (255 - alpha)) / 255);
        }
    }
}

void DrawNode(Canvas& canvas, Node* node, const Mat4& parentTransform)
{
    if (!node->isVisible())
        return;
    const Mat4 transform = parentTransform * node->getNodeToParentTransform();
    if (auto* sprite = dynamic_cast<Sprite*>(node); sprite && sprite->getTexture())
    {
        const Size& size = sprite->getContentSize();
        const Vec2& anchor = sprite->getAnchorPoint();
        const Vec3 from = transform.transformPoint({-anchor.x * size.width, -anchor.y * size.height, 0});
        const Vec3 to = transform.transformPoint({(1 - anchor.x) * size.width, (1 - anchor.y) * size.height, 0});
        DrawTexture(canvas, *sprite->getTexture(), from, to);
    }
    for (Node* child : node->getChildren())
        DrawNode(canvas, child, transform);
}
}

Image* captureNode(Node* root, int width, int height)
{
    auto* image = new Image();
    image->autorelease();
    if (!root || width <= 0 || height <= 0)
        return image;
    Canvas canvas{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 0)};
    for (std::size_t i = 3; i < canvas.rgba.size(); i += 4)
        canvas.rgba[i] = 255;
    DrawNode(canvas, root, Mat4());
    image->initWithRawData(canvas.rgba.data(), canvas.rgba.size(), width, height, 8);
    return image;
}

void captureScreen(const std::function<void(bool, const std::string&)>& afterCaptured, const std::string& filename)
{
    auto* files = FileUtils::getInstance();
    const std::string path = files->isAbsolutePath(filename) ? filename : files->getWritablePath() + filename;
    auto* dispatcher = Director::getInstance()->getEventDispatcher();
    // The listener takes itself away after the one frame it waits for.
    auto self = std::make_shared<EventListenerCustom*>(nullptr);
    auto* listener = EventListenerCustom::create(Director::EVENT_AFTER_DRAW, [afterCaptured, path, self](EventCustom*) {
        Director* director = Director::getInstance();
        director->getEventDispatcher()->removeEventListener(*self);
        Size size = director->getOpenGLView() ? director->getOpenGLView()->getDesignResolutionSize() : Size{};
        Scene* scene = director->getRunningScene();
        if (scene && (size.width <= 0 || size.height <= 0))
            size = scene->getContentSize();
        bool saved = false;
        if (scene)
        {
            Image* image = captureNode(scene, static_cast<int>(size.width), static_cast<int>(size.height));
            saved = image->saveToFile(path, false);
        }
        if (afterCaptured)
            afterCaptured(saved, path);
    });
    *self = listener;
    dispatcher->addEventListenerWithFixedPriority(listener, 1);
}
}
