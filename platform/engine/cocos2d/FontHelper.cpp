/*
 * Bold gets the bold family name; every other weight, the regular one.
 */
#include "cocos2d/FontHelper.h"

namespace cocos2d
{
std::string FontHelper::getPlatformFontName(FontWeight weight)
{
    return weight == FontWeight::Bold ? "DejaVu Sans Bold" : "DejaVu Sans";
}
}
