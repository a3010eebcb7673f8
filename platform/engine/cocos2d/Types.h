#pragma once

namespace cocos2d
{
struct Size
{
    float width = 0;
    float height = 0;

    bool operator==(const Size&) const = default;
};
}
