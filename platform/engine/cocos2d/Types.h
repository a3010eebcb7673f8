#pragma once

namespace cocos2d
{
struct Size
{
    float width = 0;
    float height = 0;

    bool operator==(const Size&) const = default;
};

struct Vec2
{
    float x = 0;
    float y = 0;

    bool operator==(const Vec2&) const = default;
};

struct Rect
{
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    bool operator==(const Rect&) const = default;
};
}
