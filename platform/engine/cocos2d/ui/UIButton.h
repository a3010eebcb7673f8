/*
 * A button widget that only records whether its title is bold; create() returns it autoreleased.
 */
#pragma once

#include "cocos2d/ui/UIWidget.h"

namespace cocos2d::ui
{
class Button : public Widget
{
public:
    static Button* create();

    void setTitleBoldEnabled(bool enabled) { m_titleBold = enabled; }
    bool isTitleBoldEnabled() const { return m_titleBold; }

protected:
    Button() = default;

private:
    bool m_titleBold = false;
};
}
