#pragma once

#include <string>

namespace cocos2d
{
enum class FontWeight
{
    Regular,
    Bold,
};

class FontHelper
{
public:
    // The platform's font family for user-interface text of the weight.
    static std::string getPlatformFontName(FontWeight weight);
};
}
