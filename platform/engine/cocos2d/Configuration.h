#pragma once

namespace cocos2d
{
// What the graphics driver allows.
class Configuration
{
public:
    static Configuration* getInstance();
    // The longest side of a texture, in pixels.
    int getMaxTextureSize() const { return 16384; }
};
}
