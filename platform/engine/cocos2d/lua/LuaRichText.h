#pragma once

#include "cocos2d/ui/UIRichText.h"

namespace cocos2d
{
// A rich text whose link clicks run a Lua function kept by handler id.
class LuaRichText : public ui::RichText
{
public:
    // A new rich text (handed to the autorelease pool), or null when it cannot
    // be initialised; the handler is removed either way when it goes.
    static LuaRichText* createWithHandler(int handler);
    ~LuaRichText() override;

private:
    explicit LuaRichText(int handler) : m_handler(handler) {}

    int m_handler;
};
}
