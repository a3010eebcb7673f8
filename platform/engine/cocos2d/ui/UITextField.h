/*
 * A text-field widget holding a bold flag, built through create() because its constructor is
 * protected.
 */
#pragma once

#include "cocos2d/ui/UIWidget.h"

namespace cocos2d::ui
{
class TextField : public Widget
{
public:
    static TextField* create();

    void setBoldEnabled(bool enabled) { m_bold = enabled; }
    bool isBoldEnabled() const { return m_bold; }

protected:
    TextField() = default;

private:
    bool m_bold = false;
};
}
