/*
 * A text widget holding a bold flag, built through create() since its constructor is protected.
 */
#pragma once

#include "cocos2d/ui/UIWidget.h"

namespace cocos2d::ui
{
class Text : public Widget
{
public:
    static Text* create();

    void setBoldEnabled(bool enabled) { m_bold = enabled; }
    bool isBoldEnabled() const { return m_bold; }

protected:
    Text() = default;

private:
    bool m_bold = false;
};
}
