#pragma once

#include "cocos2d/Node.h"

#include <string>

namespace cocos2d
{
class Texture2D;

// A node that shows a texture (retained for the sprite's life) at its content size.
class Sprite : public Node
{
public:
    // Autoreleased; none without a texture.
    static Sprite* createWithTexture(Texture2D* texture);
    // The picture file (PNG or JPEG) decoded into a texture of its own;
    // autoreleased, none when the file is missing or no picture.
    static Sprite* create(const std::string& filename);
    ~Sprite() override;

    Texture2D* getTexture() const { return m_texture; }

private:
    Sprite() = default;

    Texture2D* m_texture = nullptr;
};
}
