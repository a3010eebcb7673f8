/*
 * Binds the skeleton nodes to Lua in the sp module: sp.SkeletonRenderer, based on cc.Node, and
 * sp.SkeletonAnimation, based on it, each get a table of C functions. Each function finds its
 * object or class table at index 1 and its arguments from 2 on. It checks their count and types
 * before calling native code and pushes at most one result. Bad objects or types raise
 * tolua_error; a wrong count raises luaL_error.
 */
#include "spine/LuaSpine.h"

#include "spine/SkeletonAnimation.h"
#include "spine/SkeletonRenderer.h"

#include "cocos2d/lua/LuaBindingSupport.h"
#include "cocos2d/lua/ToluaFix.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace spine
{
namespace
{
// Name, the count given, and the lowest count accepted: four file arguments to create report
// "expecting 2".
constexpr const char* wrongCount = "%s has wrong number of arguments: %d, was expecting %d \n";

// Index 1 holds the object or class table, so a call with nothing else gives 0.
int argumentCount(lua_State* L)
{
    return lua_gettop(L) - 1;
}

// Called only after lua_isstring passed, so a string or number is there; the size keeps embedded
// zero bytes.
std::string textArgument(lua_State* L, int index)
{
    size_t size = 0;
    const char* text = lua_tolstring(L, index, &size);
    return std::string(text, size);
}

// The Lua class of each node class, and the names its errors carry.
template <class T>
struct LuaClass;

template <>
struct LuaClass<SkeletonRenderer>
{
    static constexpr const char* name = "sp.SkeletonRenderer";
    static constexpr const char* functionPrefix = "lua_cocos2dx_spine_SkeletonRenderer_";
};

template <>
struct LuaClass<SkeletonAnimation>
{
    static constexpr const char* name = "sp.SkeletonAnimation";
    static constexpr const char* functionPrefix = "lua_cocos2dx_spine_SkeletonAnimation_";
};

// Message like "invalid arguments in function 'lua_cocos2dx_spine_SkeletonRenderer_create'"; the
// throw keeps the noreturn promise should tolua_error come back.
[[noreturn]] void invalid(lua_State* L, const char* what, const char* prefix, const char* method)
{
    std::string message = std::string(what) + " in function '" + prefix + method + "'";
    tolua_error(L, message.c_str(), nullptr);
    throw std::logic_error("tolua_error returned");
}

// The object the method is called on; a Lua error when there is none.
template <class T>
T* self(lua_State* L, const char* method)
{
    T* object = cocos2d::toNative<T>(L, 1, LuaClass<T>::name);
    if (!object)
        invalid(L, "invalid 'cobj'", LuaClass<T>::functionPrefix, method);
    return object;
}

// low equal to high asks for an exact count.
void checkCount(lua_State* L, const char* className, const char* method, int low, int high)
{
    int count = argumentCount(L);
    if (count < low || count > high)
        luaL_error(L, wrongCount, (std::string(className) + ":" + method).c_str(), count, low);
}

// Skeleton file, atlas file and an optional scale, from argument 2 on.
struct FileArguments
{
    std::string skeletonFile;
    std::string atlasFile;
    float scale = 1;
};

FileArguments fileArguments(lua_State* L, const char* prefix, const char* method)
{
    // Arguments 2 and 3 must be texts (numbers pass lua_isstring too); argument 4 is checked only
    // when present.
    if (!lua_isstring(L, 2) || !lua_isstring(L, 3) || (argumentCount(L) > 2 && !lua_isnumber(L, 4)))
        invalid(L, "invalid arguments", prefix, method);
    FileArguments arguments{textArgument(L, 2), textArgument(L, 3)};
    // Without a fourth argument the scale stays 1; create("a.json", "a.atlas", 0.5) gives 0.5.
    if (argumentCount(L) > 2)
        arguments.scale = static_cast<float>(lua_tonumber(L, 4));
    return arguments;
}

void pushNames(lua_State* L, const std::vector<std::string>& names)
{
    // Sized for the names up front; Lua arrays start at 1, hence i + 1.
    lua_createtable(L, static_cast<int>(names.size()), 0);
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        lua_pushlstring(L, names[i].data(), names[i].size());
        // Pops the string into the table, leaving only the table on the stack as the result.
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
}

// ---- create functions (called on the class table) --------------------------

template <class T>
int create(lua_State* L)
{
    // No arguments makes an empty node with T::create; any other count must be 2 or 3, so a single
    // argument is a count error.
    int count = argumentCount(L);
    if (count == 0)
    {
        cocos2d::toluafixPushObject(L, T::create(), LuaClass<T>::name);
        return 1;
    }
    checkCount(L, LuaClass<T>::name, "create", 2, 3);
    auto arguments = fileArguments(L, LuaClass<T>::functionPrefix, "create");
    cocos2d::toluafixPushObject(
        L, T::createWithFile(arguments.skeletonFile, arguments.atlasFile, arguments.scale), LuaClass<T>::name);
    return 1;
}

// Takes the factory as a template argument so JSON and binary files share one check and push.
template <class T, T* (*Create)(const std::string&, const std::string&, float)>
int createWith(lua_State* L, const char* method)
{
    checkCount(L, LuaClass<T>::name, method, 2, 3);
    auto arguments = fileArguments(L, LuaClass<T>::functionPrefix, method);
    cocos2d::toluafixPushObject(
        L, Create(arguments.skeletonFile, arguments.atlasFile, arguments.scale), LuaClass<T>::name);
    return 1;
}

template <class T>
int createWithJsonFile(lua_State* L)
{
    return createWith<T, &T::createWithJsonFile>(L, "createWithJsonFile");
}

template <class T>
int createWithBinaryFile(lua_State* L)
{
    return createWith<T, &T::createWithBinaryFile>(L, "createWithBinaryFile");
}

// ---- renderer methods ------------------------------------------------------

using Renderer = SkeletonRenderer;
using RendererClass = LuaClass<SkeletonRenderer>;

template <bool (SkeletonRenderer::*Init)(const std::string&, const std::string&, float)>
int initWith(lua_State* L, const char* method)
{
    // The object is checked before the count, so a wrong object reports first.
    auto* renderer = self<Renderer>(L, method);
    checkCount(L, RendererClass::name, method, 2, 3);
    auto arguments = fileArguments(L, RendererClass::functionPrefix, method);
    lua_pushboolean(L, (renderer->*Init)(arguments.skeletonFile, arguments.atlasFile, arguments.scale));
    return 1;
}

int initWithJsonFile(lua_State* L)
{
    return initWith<&SkeletonRenderer::initWithJsonFile>(L, "initWithJsonFile");
}

int initWithBinaryFile(lua_State* L)
{
    return initWith<&SkeletonRenderer::initWithBinaryFile>(L, "initWithBinaryFile");
}

// A method taking texts only.
template <std::size_t Count>
std::vector<std::string> textArguments(lua_State* L, const char* method)
{
    // With Count 0 this only checks that no arguments came; callers then drop the empty result.
    checkCount(L, RendererClass::name, method, Count, Count);
    std::vector<std::string> texts;
    for (int i = 0; i < static_cast<int>(Count); ++i)
    {
        // Offset by 2 because index 1 is the object.
        if (!lua_isstring(L, i + 2))
            invalid(L, "invalid arguments", RendererClass::functionPrefix, method);
        texts.push_back(textArgument(L, i + 2));
    }
    return texts;
}

int getSkinsName(lua_State* L)
{
    auto* renderer = self<Renderer>(L, "getSkinsName");
    textArguments<0>(L, "getSkinsName");
    pushNames(L, renderer->getSkinsName());
    return 1;
}

int mixSkin(lua_State* L)
{
    auto* renderer = self<Renderer>(L, "mixSkin");
    // [0] exists here: the count was checked and one text pushed before this returns.
    renderer->mixSkin(textArguments<1>(L, "mixSkin")[0]);
    return 0;
}

int clearMixSkin(lua_State* L)
{
    auto* renderer = self<Renderer>(L, "clearMixSkin");
    textArguments<0>(L, "clearMixSkin");
    renderer->clearMixSkin();
    return 0;
}

int releaseSkeletonData(lua_State* L)
{
    auto* renderer = self<Renderer>(L, "releaseSkeletonData");
    renderer->releaseSkeletonData(textArguments<1>(L, "releaseSkeletonData")[0]);
    return 0;
}

int setAttachment(lua_State* L)
{
    auto* renderer = self<Renderer>(L, "setAttachment");
    auto names = textArguments<2>(L, "setAttachment");
    renderer->setAttachment(names[0], names[1]);
    return 0;
}

int getAnimationsName(lua_State* L)
{
    auto* animation = self<SkeletonAnimation>(L, "getAnimationsName");
    // Counted directly so a count error names sp.SkeletonAnimation, where textArguments would name
    // the renderer.
    checkCount(L, LuaClass<SkeletonAnimation>::name, "getAnimationsName", 0, 0);
    pushNames(L, animation->getAnimationsName());
    return 1;
}
}

void registerSpineModule(lua_State* L)
{
    // Pushes the globals table, where the sp module is made.
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    tolua_module(L, "sp", 0);
    tolua_beginmodule(L, "sp");
    // The renderer is declared before SkeletonAnimation, which names it as its base.
    cocos2d::registerLuaClass(L, "SkeletonRenderer", "sp.SkeletonRenderer", "cc.Node", typeid(SkeletonRenderer));
    cocos2d::registerLuaClass(
        L, "SkeletonAnimation", "sp.SkeletonAnimation", "sp.SkeletonRenderer", typeid(SkeletonAnimation));
    tolua_endmodule(L);
    // Pops the globals table pushed above, leaving the stack as it was found.
    lua_pop(L, 1);

    // The null pair ends the list for addLuaFunctions.
    const luaL_Reg renderer[] = {{"create", create<SkeletonRenderer>},
        {"createWithJsonFile", createWithJsonFile<SkeletonRenderer>},
        {"createWithBinaryFile", createWithBinaryFile<SkeletonRenderer>}, {"initWithJsonFile", initWithJsonFile},
        {"initWithBinaryFile", initWithBinaryFile}, {"getSkinsName", getSkinsName}, {"mixSkin", mixSkin},
        {"clearMixSkin", clearMixSkin}, {"releaseSkeletonData", releaseSkeletonData}, {"setAttachment", setAttachment},
        {nullptr, nullptr}};
    cocos2d::addLuaFunctions(L, "sp", "SkeletonRenderer", renderer);
    const luaL_Reg animation[] = {{"create", create<SkeletonAnimation>},
        {"createWithJsonFile", createWithJsonFile<SkeletonAnimation>},
        {"createWithBinaryFile", createWithBinaryFile<SkeletonAnimation>}, {"getAnimationsName", getAnimationsName},
        {nullptr, nullptr}};
    cocos2d::addLuaFunctions(L, "sp", "SkeletonAnimation", animation);
}
}
