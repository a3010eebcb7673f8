/*
 * A rich text whose link callback calls a Lua function by handler id and which removes that
 * handler when destroyed.
 */
#include "cocos2d/lua/LuaRichText.h"

#include "cocos2d/lua/LuaEngine.h"

namespace cocos2d
{
LuaRichText* LuaRichText::createWithHandler(int handler)
{
    auto* text = new LuaRichText(handler);
    // Empty markup. The callback captures the handler by value and does nothing once the engine is
    // gone.
    bool ready = text->initWithXML("", ValueMap(), [handler](const std::string& url) {
        if (!LuaEngine::isCreated())
            return;
        LuaStack* stack = LuaEngine::getInstance()->getLuaStack();
        stack->pushString(url.c_str(), static_cast<int>(url.size()));
        stack->executeFunctionByHandler(handler, 1);
    });
    if (!ready)
    {
        // Dropping the only reference runs the destructor, which removes the handler too.
        text->release();
        return nullptr;
    }
    text->autorelease();
    return text;
}

LuaRichText::~LuaRichText()
{
    if (LuaEngine::isCreated())
        LuaEngine::getInstance()->removeScriptHandler(m_handler);
}
}
