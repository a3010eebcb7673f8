#pragma once

#include "cocos2d/Node.h"

namespace cocos2d::ui
{
// The base of the user-interface widgets.
class Widget : public Node
{
protected:
    Widget() = default;
};
}
