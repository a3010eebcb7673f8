/*
 * Builds a Label and hands it out autoreleased, so whoever keeps it must retain it.
 */
#include "cocos2d/Label.h"

namespace cocos2d
{
Label* Label::create()
{
    auto* label = new Label();
    label->autorelease();
    return label;
}
}
