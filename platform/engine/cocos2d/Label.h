#pragma once

#include "cocos2d/Node.h"

namespace cocos2d
{
// A text label. Headless: it keeps its settings.
class Label : public Node
{
public:
    static Label* create();

    void setBoldEnabled(bool enabled) { m_bold = enabled; }
    bool isBoldEnabled() const { return m_bold; }

protected:
    Label() = default;

private:
    bool m_bold = false;
};
}
