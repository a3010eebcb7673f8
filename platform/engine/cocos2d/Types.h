/*
 * Plain value types for sizes, points, rectangles and colours, all zero by default and compared
 * member by member through the defaulted equality operators.
 */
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

struct Color4B
{
    unsigned char r = 0;
    unsigned char g = 0;
    unsigned char b = 0;
    unsigned char a = 0;

    bool operator==(const Color4B&) const = default;
};

struct Color4F
{
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;

    bool operator==(const Color4F&) const = default;
};
}
