/*
 * Adds script functions to existing Lua tables for labels, buttons, texts, text fields, rich text,
 * the device, the platform font, particle systems and timelines. Each function reads the object at
 * stack index 1 and its arguments from index 2, checks them, calls the engine object and pushes
 * any result. The three register functions install the lists per module, and the timeline setters
 * wrap a Lua function reference in a callback that runs it through the engine's Lua stack. A wrong
 * call either raises a Lua error or quietly does nothing, depending on the function.
 */
#include "cocos2d/lua/LuaAdditions.h"

#include "cocos2d/Device.h"
#include "cocos2d/FontHelper.h"
#include "cocos2d/Label.h"
#include "cocos2d/ParticleSystemQuad.h"
#include "cocos2d/Texture2D.h"
#include "cocos2d/lua/LuaBindingSupport.h"
#include "cocos2d/lua/LuaRichText.h"
#include "cocos2d/lua/LuaStack.h"
#include "cocos2d/lua/ToluaFix.h"
#include "cocos2d/ui/UIButton.h"
#include "cocos2d/ui/UIText.h"
#include "cocos2d/ui/UITextField.h"
#include "cocostudio/ActionTimeline.h"

#include <memory>
#include <string>

namespace cocos2d
{
namespace
{
using cocostudio::timeline::ActionTimeline;
using cocostudio::timeline::CallbackMode;

// Wrong argument counts, in the two forms the scripts know.
constexpr const char* wrongCountA = "%s has wrong number of arguments: %d, was expecting %d \n";
constexpr const char* wrongCountB = "%s has wrong number of arguments: %d, was expecting %d\n ";

// Index 1 holds the object the method is called on, so a call obj:f(a) counts 1.
int argumentCount(lua_State* L)
{
    return lua_gettop(L) - 1;
}

// ---- bold text ------------------------------------------------------------

template <class T, void (T::*Set)(bool)>
int setBold(lua_State* L, const char* typeName)
{
    // A call on a wrong object does nothing and returns no values.
    if (T* object = toNative<T>(L, 1, typeName))
        (object->*Set)(toStrictBoolean(L, 2));
    return 0;
}

template <class T, bool (T::*Get)() const>
int isBold(lua_State* L, const char* typeName)
{
    T* object = toNative<T>(L, 1, typeName);
    // Returning no results gives the script nil rather than a flag.
    if (!object)
        return 0;
    lua_pushboolean(L, (object->*Get)());
    return 1;
}

int labelSetBoldEnabled(lua_State* L)
{
    return setBold<Label, &Label::setBoldEnabled>(L, "cc.Label");
}

int labelIsBoldEnabled(lua_State* L)
{
    return isBold<Label, &Label::isBoldEnabled>(L, "cc.Label");
}

int buttonSetTitleBoldEnabled(lua_State* L)
{
    return setBold<ui::Button, &ui::Button::setTitleBoldEnabled>(L, "ccui.Button");
}

int buttonIsTitleBoldEnabled(lua_State* L)
{
    return isBold<ui::Button, &ui::Button::isTitleBoldEnabled>(L, "ccui.Button");
}

int textFieldSetBoldEnabled(lua_State* L)
{
    return setBold<ui::TextField, &ui::TextField::setBoldEnabled>(L, "ccui.TextField");
}

int textFieldIsBoldEnabled(lua_State* L)
{
    return isBold<ui::TextField, &ui::TextField::isBoldEnabled>(L, "ccui.TextField");
}

// Unlike the shared setter, this one requires exactly one argument of boolean type and reports any
// other call.
int textSetBoldEnabled(lua_State* L)
{
    auto* text = toNative<ui::Text>(L, 1, "ccui.Text");
    if (!text)
        tolua_error(L, "invalid 'cobj' in function 'lua_cocos2dx_ui_Text_setBoldEnabled'", nullptr);
    int count = argumentCount(L);
    if (count != 1)
        return luaL_error(L, wrongCountA, "ccui.Text:setBoldEnabled", count, 1);
    if (!lua_isboolean(L, 2))
        tolua_error(L, "invalid arguments in function 'lua_cocos2dx_ui_Text_setBoldEnabled'", nullptr);
    text->setBoldEnabled(lua_toboolean(L, 2));
    return 0;
}

int textIsBoldEnabled(lua_State* L)
{
    return isBold<ui::Text, &ui::Text::isBoldEnabled>(L, "ccui.Text");
}

// ---- platform font, clipboard ---------------------------------------------

int fontHelperGetPlatformFontName(lua_State* L)
{
    // The argument at index 1 picks the bold font when true, the regular one otherwise.
    std::string name = FontHelper::getPlatformFontName(toStrictBoolean(L, 1) ? FontWeight::Bold : FontWeight::Regular);
    lua_pushlstring(L, name.data(), name.size());
    return 1;
}

int deviceCopyText(lua_State* L)
{
    int count = argumentCount(L);
    if (count != 1)
        return luaL_error(L, wrongCountB, "cc.Device:copyText", count, 1);
    if (!lua_isstring(L, 2))
        tolua_error(L, "invalid arguments in function 'lua_cocos2dx_Device_copyText'", nullptr);
    size_t size = 0;
    const char* text = lua_tolstring(L, 2, &size);
    // The length from lua_tolstring keeps embedded zero bytes in the copied text; the text is
    // widened before it reaches the clipboard, and the outcome is pushed as a flag.
    lua_pushboolean(L, Device::CopyToClipboard(Device::StringToWString(std::string(text, size))));
    return 1;
}

// ---- frame-animated particles (a wrong call does nothing) -----------------

ParticleSystemQuad* particles(lua_State* L, int expectedCount)
{
    // The count must match exactly; any other count gives null, and the callers then do nothing.
    return argumentCount(L) == expectedCount ? toNative<ParticleSystemQuad>(L, 1, "cc.ParticleSystemQuad") : nullptr;
}

int particleSetAnimImage(lua_State* L)
{
    auto* system = particles(L, 3);
    auto* texture = toNative<Texture2D>(L, 3, "cc.Texture2D");
    // The arguments are the frame index, the texture and a table with x, y, width and height.
    if (!system || !isWholeNumber(L, 2) || !texture || !lua_istable(L, 4))
        return 0;
    // Each field read pushes the value and pops it again, so the stack stays as it was; a missing
    // field reads as 0.
    auto field = [L](const char* name) {
        lua_getfield(L, 4, name);
        auto value = static_cast<float>(lua_tonumber(L, -1));
        lua_pop(L, 1);
        return value;
    };
    // A braced list is evaluated left to right, so the fields are read in the order x, y, width,
    // height.
    system->SetAnimImage(
        static_cast<int>(lua_tonumber(L, 2)), texture, Rect{field("x"), field("y"), field("width"), field("height")});
    return 0;
}

int particleSetAnimTimePerFrame(lua_State* L)
{
    // Any Lua number is accepted here, while frame counts and indexes must pass isWholeNumber.
    if (auto* system = particles(L, 1); system && lua_type(L, 2) == LUA_TNUMBER)
        system->SetAnimTimePerFrame(static_cast<float>(lua_tonumber(L, 2)));
    return 0;
}

int particleSetAnimScale(lua_State* L)
{
    if (auto* system = particles(L, 1); system && lua_type(L, 2) == LUA_TNUMBER)
        system->SetAnimScale(static_cast<float>(lua_tonumber(L, 2)));
    return 0;
}

int particleSetAnimTotalFrames(lua_State* L)
{
    if (auto* system = particles(L, 1); system && isWholeNumber(L, 2))
        system->SetAnimTotalFrames(static_cast<int>(lua_tonumber(L, 2)));
    return 0;
}

// The first argument stood for a quad the scripts cannot reach; the first
// particle's quad is the one updated.
int particleUpdateAnimFrameUV(lua_State* L)
{
    auto* system = particles(L, 2);
    // The script's first argument, at index 2, is not used; the frame index is at index 3, and a
    // system with no quads is left alone.
    if (system && isWholeNumber(L, 3) && !system->getQuads().empty())
        system->UpdateAnimFrameUV(&system->getQuads().front(), static_cast<int>(lua_tonumber(L, 3)));
    return 0;
}

// ---- rich text with link clicks -------------------------------------------

int richTextCreateWithHandler(lua_State* L)
{
    int count = argumentCount(L);
    if (count != 1)
        return luaL_error(L, wrongCountB, "ccui.RichText:createWithHandler", count, 1);
    int handler = toluafixRefFunction(L, 2);
    // A zero reference means no handler function was given.
    if (handler == 0)
        tolua_error(L, "invalid arguments in function 'lua_cocos2dx_RichText_createWithHandler'", nullptr);
    // The new rich text is pushed as a ccui.RichText object, the one return value.
    toluafixPushObject(L, LuaRichText::createWithHandler(handler), "ccui.RichText");
    return 1;
}

// ---- timeline callbacks ---------------------------------------------------

CallbackMode modeArgument(lua_State* L)
{
    // The mode is the third script argument, at index 4: exactly 1 gives Once, anything else or no
    // mode gives Always, so 2 also gives Always.
    return argumentCount(L) > 2 && lua_tointeger(L, 4) == 1 ? CallbackMode::Once : CallbackMode::Always;
}

using SetAnimationCallback = void (ActionTimeline::*)(
    const std::string&, ActionTimeline::AnimationCallback, CallbackMode);

int setAnimationCallback(lua_State* L, SetAnimationCallback set, const char* refusal)
{
    auto* timeline = toNative<ActionTimeline>(L, 1, "ccs.ActionTimeline");
    if (!timeline || argumentCount(L) < 2 || !lua_isstring(L, 2) || !lua_isfunction(L, 3))
        return luaL_error(L, "%s", refusal);
    // The name is copied now, as the Lua string is only guaranteed while it stays on the stack.
    std::string name = lua_tostring(L, 2);
    // The reference is held in a shared ScriptHandler so that every copy of the callback uses the
    // same one.
    auto handler = std::make_shared<ScriptHandler>(toluafixRefFunction(L, 3));
    auto callback = [handler](const std::string& animationName, int frameIndex) {
        // Without an engine stack the callback does nothing; otherwise the script function gets
        // the animation name and the frame index.
        if (LuaStack* stack = engineStack())
        {
            stack->pushString(animationName.c_str(), static_cast<int>(animationName.size()));
            stack->pushInt(frameIndex);
            stack->executeFunctionByHandler(handler->handler(), 2);
        }
    };
    (timeline->*set)(name, callback, modeArgument(L));
    // Leaving only the timeline on the stack returns it, so calls can be chained.
    lua_settop(L, 1);
    return 1;
}

int timelineSetAnimationEndCallback(lua_State* L)
{
    return setAnimationCallback(L, &ActionTimeline::setAnimationEndCallback,
        "ccs.ActionTimeline:setAnimationEndCallback expects 2 to 4 arguments (animationName, callback, [mode])");
}

int timelineSetAnimationStartCallback(lua_State* L)
{
    return setAnimationCallback(L, &ActionTimeline::setAnimationStartCallback,
        "ccs.ActionTimeline:setAnimationStartCallback expects 2 to 4 arguments (animationName, callback, [mode])");
}

int timelineSetFramePassedCallback(lua_State* L)
{
    auto* timeline = toNative<ActionTimeline>(L, 1, "ccs.ActionTimeline");
    // Same as the animation callbacks, but keyed by a whole frame number instead of a name.
    if (!timeline || argumentCount(L) < 2 || !isWholeNumber(L, 2) || !lua_isfunction(L, 3))
        return luaL_error(L, "ccs.ActionTimeline:setFramePassedCallback expects 2 to 4 arguments");
    auto handler = std::make_shared<ScriptHandler>(toluafixRefFunction(L, 3));
    auto callback = [handler](int frameIndex) {
        if (LuaStack* stack = engineStack())
        {
            stack->pushInt(frameIndex);
            stack->executeFunctionByHandler(handler->handler(), 1);
        }
    };
    timeline->setFramePassedCallback(static_cast<int>(lua_tonumber(L, 2)), callback, modeArgument(L));
    lua_settop(L, 1);
    return 1;
}

int removeAnimationCallback(lua_State* L, void (ActionTimeline::*remove)(const std::string&), const char* refusal)
{
    auto* timeline = toNative<ActionTimeline>(L, 1, "ccs.ActionTimeline");
    // Exactly one argument, the animation name, is accepted.
    if (!timeline || argumentCount(L) != 1 || !lua_isstring(L, 2))
        return luaL_error(L, "%s", refusal);
    (timeline->*remove)(lua_tostring(L, 2));
    lua_settop(L, 1);
    return 1;
}

int timelineRemoveAnimationEndCallback(lua_State* L)
{
    return removeAnimationCallback(L, &ActionTimeline::removeAnimationEndCallback,
        "ccs.ActionTimeline:removeAnimationEndCallback expects 1 argument (animationName)");
}

int timelineRemoveAnimationStartCallback(lua_State* L)
{
    return removeAnimationCallback(L, &ActionTimeline::removeAnimationStartCallback,
        "ccs.ActionTimeline:removeAnimationStartCallback expects 1 argument (animationName)");
}

int timelineRemoveFramePassedCallback(lua_State* L)
{
    auto* timeline = toNative<ActionTimeline>(L, 1, "ccs.ActionTimeline");
    if (!timeline || argumentCount(L) != 1 || !isWholeNumber(L, 2))
        return luaL_error(L, "ccs.ActionTimeline:removeFramePassedCallback expects 1 argument");
    timeline->removeFramePassedCallback(static_cast<int>(lua_tonumber(L, 2)));
    lua_settop(L, 1);
    return 1;
}

int timelineSetLastFrameCallFunc(lua_State* L)
{
    auto* timeline = toNative<ActionTimeline>(L, 1, "ccs.ActionTimeline");
    int count = argumentCount(L);
    // Accepts one or two arguments: the function, then an optional text passed to it.
    if (!timeline || (count != 1 && count != 2))
        return luaL_error(L, wrongCountA, "ccs.ActionTimeline:setLastFrameCallFunc", count, 1);
    auto handler = std::make_shared<ScriptHandler>(toluafixRefFunction(L, 2));
    bool withText = count == 2;
    // A second argument that is not a string gives the empty text, which is still passed, since
    // withText depends only on the count.
    std::string text = withText && lua_isstring(L, 3) ? lua_tostring(L, 3) : "";
    timeline->setLastFrameCallFunc([handler, withText, text] {
        if (LuaStack* stack = engineStack())
        {
            if (withText)
                stack->pushString(text.c_str(), static_cast<int>(text.size()));
            // The function gets the text only when two arguments were given, and no arguments
            // otherwise.
            stack->executeFunctionByHandler(handler->handler(), withText ? 1 : 0);
            stack->clean();
        }
    });
    lua_settop(L, 1);
    return 1;
}
}

void registerCoreAdditions(lua_State* L)
{
    // Each luaL_Reg list ends with the null entry that marks its end.
    const luaL_Reg label[] = {
        {"setBoldEnabled", labelSetBoldEnabled}, {"isBoldEnabled", labelIsBoldEnabled}, {nullptr, nullptr}};
    addLuaFunctions(L, "cc", "Label", label);
    const luaL_Reg fontHelper[] = {{"getPlatformFontName", fontHelperGetPlatformFontName}, {nullptr, nullptr}};
    addLuaFunctions(L, "cc", "FontHelper", fontHelper);
    const luaL_Reg device[] = {{"copyText", deviceCopyText}, {nullptr, nullptr}};
    addLuaFunctions(L, "cc", "Device", device);
    const luaL_Reg particleSystem[] = {{"SetAnimImage", particleSetAnimImage},
        {"SetAnimTimePerFrame", particleSetAnimTimePerFrame}, {"SetAnimScale", particleSetAnimScale},
        {"SetAnimTotalFrames", particleSetAnimTotalFrames}, {"UpdateAnimFrameUV", particleUpdateAnimFrameUV},
        {nullptr, nullptr}};
    addLuaFunctions(L, "cc", "ParticleSystemQuad", particleSystem);
}

void registerUiAdditions(lua_State* L)
{
    const luaL_Reg button[] = {{"setTitleBoldEnabled", buttonSetTitleBoldEnabled},
        {"isTitleBoldEnabled", buttonIsTitleBoldEnabled}, {nullptr, nullptr}};
    addLuaFunctions(L, "ccui", "Button", button);
    const luaL_Reg text[] = {
        {"setBoldEnabled", textSetBoldEnabled}, {"isBoldEnabled", textIsBoldEnabled}, {nullptr, nullptr}};
    addLuaFunctions(L, "ccui", "Text", text);
    const luaL_Reg textField[] = {
        {"setBoldEnabled", textFieldSetBoldEnabled}, {"isBoldEnabled", textFieldIsBoldEnabled}, {nullptr, nullptr}};
    addLuaFunctions(L, "ccui", "TextField", textField);
    const luaL_Reg richText[] = {{"createWithHandler", richTextCreateWithHandler}, {nullptr, nullptr}};
    addLuaFunctions(L, "ccui", "RichText", richText);
}

void registerStudioAdditions(lua_State* L)
{
    // Each of these returns the timeline itself or raises a Lua error.
    const luaL_Reg timeline[] = {{"setAnimationEndCallback", timelineSetAnimationEndCallback},
        {"setAnimationStartCallback", timelineSetAnimationStartCallback},
        {"setFramePassedCallback", timelineSetFramePassedCallback},
        {"removeAnimationEndCallback", timelineRemoveAnimationEndCallback},
        {"removeAnimationStartCallback", timelineRemoveAnimationStartCallback},
        {"removeFramePassedCallback", timelineRemoveFramePassedCallback},
        {"setLastFrameCallFunc", timelineSetLastFrameCallFunc}, {nullptr, nullptr}};
    addLuaFunctions(L, "ccs", "ActionTimeline", timeline);
}
}
