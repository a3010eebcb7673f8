#include "cocos2d/lua/LuaAdditions.h"

#include "cocos2d/Director.h"
#include "cocos2d/Log.h"
#include "cocos2d/Scene.h"
#include "cocos2d/Scheduler.h"
#include "cocos2d/Utils.h"
#include "cocos2d/lua/LuaBindingSupport.h"
#include "cocos2d/lua/LuaStack.h"
#include "cocos2d/lua/ToluaFix.h"

#include <memory>
#include <string>

// The director's and the capture's Lua functions: cc.Director:getInstance(),
// its getRunningScene, getScheduler and endToLua, the scheduler's script
// timers, and cc.utils:captureScreen.
namespace cocos2d
{
namespace
{
Director* director(lua_State* L)
{
    tolua_Error error{};
    if (!tolua_isusertype(L, 1, "cc.Director", 0, &error))
        return nullptr;
    return static_cast<Director*>(tolua_tousertype(L, 1, nullptr));
}

int directorGetInstance(lua_State* L)
{
    tolua_pushusertype(L, Director::getInstance(), "cc.Director");
    return 1;
}

int directorGetRunningScene(lua_State* L)
{
    Director* self = director(L);
    if (!self)
        return luaL_error(L, "invalid 'cobj' in function 'lua_cocos2dx_Director_getRunningScene'");
    toluafixPushObject(L, self->getRunningScene(), "cc.Scene");
    return 1;
}

int directorGetScheduler(lua_State* L)
{
    Director* self = director(L);
    if (!self)
        return luaL_error(L, "invalid 'cobj' in function 'lua_cocos2dx_Director_getScheduler'");
    toluafixPushObject(L, self->getScheduler(), "cc.Scheduler");
    return 1;
}

// The script timers' entries are keyed by their handler's id under one target.
char scriptTimers;

std::string timerKey(int handler)
{
    return "script " + std::to_string(handler);
}

// scheduler:scheduleScriptFunc(function(dt) end, interval, paused): the entry
// id, which unscheduleScriptEntry takes. The function is kept for as long as
// the scheduler keeps the entry, however the entry goes.
int schedulerScheduleScriptFunc(lua_State* L)
{
    auto* self = toNative<Scheduler>(L, 1, "cc.Scheduler");
    if (!self || !lua_isfunction(L, 2) || !lua_isnumber(L, 3))
        return luaL_error(L, "cc.Scheduler:scheduleScriptFunc takes a function, an interval and a paused flag");
    auto handler = std::make_shared<ScriptHandler>(toluafixRefFunction(L, 2));
    self->schedule(
        [handler](float dt) {
            LuaStack* stack = engineStack();
            if (!stack)
                return;
            lua_State* state = stack->getLuaState();
            toluafixGetFunction(state, handler->handler());
            lua_pushnumber(state, dt);
            if (lua_pcall(state, 1, 0, 0) != 0)
            {
                log("[LUA ERROR] %s", lua_tostring(state, -1));
                lua_pop(state, 1);
            }
        },
        &scriptTimers, static_cast<float>(lua_tonumber(L, 3)), toStrictBoolean(L, 4), timerKey(handler->handler()));
    lua_pushinteger(L, handler->handler());
    return 1;
}

int schedulerUnscheduleScriptEntry(lua_State* L)
{
    auto* self = toNative<Scheduler>(L, 1, "cc.Scheduler");
    if (!self || !isWholeNumber(L, 2))
        return luaL_error(L, "cc.Scheduler:unscheduleScriptEntry takes an entry id");
    // The entry's function lets go of the Lua function once the entry is gone.
    self->unschedule(timerKey(static_cast<int>(lua_tointeger(L, 2))), &scriptTimers);
    return 0;
}

// Ends the director after the frame: the engine's run then ends.
int directorEndToLua(lua_State* L)
{
    Director* self = director(L);
    if (!self)
        return luaL_error(L, "invalid 'cobj' in function 'lua_cocos2dx_Director_endToLua'");
    self->end();
    return 0;
}

// cc.utils:captureScreen(function(succeed, outputFile) end, fileName)
int utilsCaptureScreen(lua_State* L)
{
    if (!lua_isfunction(L, 2) || !lua_isstring(L, 3))
        return luaL_error(L, "cc.utils:captureScreen takes a function and a file name");
    // The whole name, zero bytes and all: it is checked, and shown, as given.
    std::size_t size = 0;
    const char* name = lua_tolstring(L, 3, &size);
    std::string filename(name, size);
    // Kept until the capture's listener goes, after its frame or with the director.
    auto handler = std::make_shared<ScriptHandler>(toluafixRefFunction(L, 2));
    utils::captureScreen(
        [handler](bool succeed, const std::string& outputFile) {
            LuaStack* stack = engineStack();
            if (!stack)
                return;
            lua_State* state = stack->getLuaState();
            toluafixGetFunction(state, handler->handler());
            lua_pushboolean(state, succeed ? 1 : 0);
            lua_pushlstring(state, outputFile.data(), outputFile.size());
            if (lua_pcall(state, 2, 0, 0) != 0)
            {
                log("[LUA ERROR] %s", lua_tostring(state, -1));
                lua_pop(state, 1);
            }
        },
        filename);
    return 0;
}
}

void registerDirectorAdditions(lua_State* L)
{
    const luaL_Reg functions[] = {{"getInstance", directorGetInstance}, {"getRunningScene", directorGetRunningScene},
        {"getScheduler", directorGetScheduler}, {"endToLua", directorEndToLua}, {nullptr, nullptr}};
    addLuaFunctions(L, "cc", "Director", functions);
    const luaL_Reg scheduler[] = {{"scheduleScriptFunc", schedulerScheduleScriptFunc},
        {"unscheduleScriptEntry", schedulerUnscheduleScriptEntry}, {nullptr, nullptr}};
    addLuaFunctions(L, "cc", "Scheduler", scheduler);
    const luaL_Reg utilities[] = {{"captureScreen", utilsCaptureScreen}, {nullptr, nullptr}};
    addLuaFunctions(L, "cc", "utils", utilities);
}
}
