/*
 * Exposes the effect manager and emitter to Lua, through tolua, as efk.EffectManager and
 * efk.EffectEmitter, both based on cc.Node. Each bound method fetches its object from argument 1
 * by type name through Self, which raises a Lua error when the object is missing, and reads its
 * further arguments by position. Objects reach Lua in two ways. Calling the class table builds one
 * owned by its Lua value, with an extra retain that the collector releases. create,
 * createWithPriority and createEffekseer push autoreleased objects through toluafixPushObject.
 */
#include "efk/EffectsLua.h"

#include "efk/EffectEmitter.h"
#include "efk/EffectManager.h"

#include "Drovik/SaturatingInt.h"

#include "cocos2d/Camera.h"
#include "cocos2d/lua/LuaBindingSupport.h"
#include "cocos2d/lua/ToluaFix.h"

#include <lua.hpp>
#include <tolua++.h>

#include <type_traits>

namespace efk
{
namespace
{
constexpr char ManagerType[] = "efk.EffectManager";
constexpr char EmitterType[] = "efk.EffectEmitter";

// luaL_error does not return, so the reference is formed only from a non-null object of the named
// type.
template <class T>
T& Self(lua_State* L, const char* typeName, const char* function)
{
    T* self = cocos2d::toNative<T>(L, 1, typeName);
    if (!self)
        luaL_error(L, "invalid 'self' in function '%s:%s'", typeName, function);
    return *self;
}

EffectManager& Manager(lua_State* L, const char* function)
{
    return Self<EffectManager>(L, ManagerType, function);
}

EffectEmitter& Emitter(lua_State* L, const char* function)
{
    return Self<EffectEmitter>(L, EmitterType, function);
}

// The class's own type name for an object's class.
template <class T>
constexpr const char* TypeOf = std::is_same_v<T, EffectManager> ? ManagerType : EmitterType;

// A method that takes a boolean (any Lua value: nil and false are false).
template <class T, void (T::*Set)(bool)>
int SetFlag(lua_State* L)
{
    (Self<T>(L, TypeOf<T>, "set").*Set)(lua_toboolean(L, 2) != 0);
    // Any Lua value counts as a flag here, and error messages name the method only as "set".
    return 0;
}

// A method without arguments or result.
template <class T, void (T::*Action)()>
int Act(lua_State* L)
{
    (Self<T>(L, TypeOf<T>, "call").*Action)();
    return 0;
}

float Number(lua_State* L, int index)
{
    return static_cast<float>(luaL_checknumber(L, index));
}

int Integer(lua_State* L, int index)
{
    return Drovik::SaturatingInt(luaL_checknumber(L, index));
}

// The instance count: a Lua number, else the default (a numeric text counts as no number).
int InstanceCount(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TNUMBER)
        return EffectManager::DefaultInstances;
    return Drovik::SaturatingInt(lua_tonumber(L, index));
}

// The first argument of the class functions; a leading class table (colon call) is skipped.
int FirstArgument(lua_State* L)
{
    // Example: EffectManager:create(node) has the class table at 1 and the node at 2, while
    // EffectManager.create(node) has the node at 1.
    return lua_istable(L, 1) ? 2 : 1;
}

// ---- EffectManager ----------------------------------------------------------

int ManagerConstruct(lua_State* L)
{
    // This manager has no runtime, so update, stopAllEffects and setCamera do nothing on it, and
    // getRestInstancesCount gives 0.
    EffectManager* manager = EffectManager::createEmpty();
    manager->retain(); // the Lua value's reference; the pool takes the other
    cocos2d::pushLuaOwned(L, manager, ManagerType);
    return 1;
}

int ManagerCreate(lua_State* L)
{
    const int first = FirstArgument(L);
    auto* parent = cocos2d::toNative<cocos2d::Node>(L, first, "cc.Node");
    // A missing or non-node parent gives a null parent, and create then returns no manager.
    cocos2d::toluafixPushObject(L, EffectManager::create(parent, InstanceCount(L, first + 1)), ManagerType);
    return 1;
}

int ManagerCreateWithPriority(lua_State* L)
{
    const int first = FirstArgument(L);
    auto* parent = cocos2d::toNative<cocos2d::Node>(L, first, "cc.Node");
    // The priority must be a number, otherwise a Lua error is raised, while the instance count may
    // be left out.
    const int priority = Integer(L, first + 1);
    cocos2d::toluafixPushObject(
        L, EffectManager::createWithPriority(parent, priority, InstanceCount(L, first + 2)), ManagerType);
    return 1;
}

int ManagerCreateEffekseer(lua_State* L)
{
    EffectManager& manager = Manager(L, "createEffekseer");
    // luaL_checkstring also accepts a number and converts it to text.
    const char* path = luaL_checkstring(L, 2);
    cocos2d::toluafixPushObject(L, manager.createEffekseer(path), EmitterType);
    return 1;
}

int ManagerSetCamera(lua_State* L)
{
    // When toNative finds no camera the pointer is null, which setCamera ignores.
    Manager(L, "setCamera").setCamera(cocos2d::toNative<cocos2d::Camera>(L, 2, "cc.Camera"));
    return 0;
}

int ManagerSetTargetFPS(lua_State* L)
{
    EffectManager& manager = Manager(L, "setTargetFPS");
    manager.setTargetFPS(Number(L, 2));
    return 0;
}

int ManagerGetRestInstancesCount(lua_State* L)
{
    lua_pushinteger(L, Manager(L, "getRestInstancesCount").getRestInstancesCount());
    return 1;
}

// ---- EffectEmitter ----------------------------------------------------------

int EmitterConstruct(lua_State* L)
{
    // The call metamethod receives the class table at 1, so the manager is at 2. The emitter is
    // made without an effect, so play and gotoFrameAndPlay start nothing on it.
    auto* manager = cocos2d::toNative<EffectManager>(L, 2, ManagerType);
    EffectEmitter* emitter = EffectEmitter::create(manager);
    emitter->retain(); // the Lua value's reference; the pool takes the other
    cocos2d::pushLuaOwned(L, emitter, EmitterType);
    return 1;
}

int EmitterSetParent(lua_State* L)
{
    // A non-node argument is ignored. addChild gives the parent its own reference.
    EffectEmitter& emitter = Emitter(L, "setParent");
    if (auto* parent = cocos2d::toNative<cocos2d::Node>(L, 2, "cc.Node"))
        parent->addChild(&emitter);
    return 0;
}

int EmitterGotoFrameAndPlay(lua_State* L)
{
    EffectEmitter& emitter = Emitter(L, "gotoFrameAndPlay");
    emitter.play(Integer(L, 2));
    return 0;
}

int EmitterSetPosition(lua_State* L)
{
    EffectEmitter& emitter = Emitter(L, "setPosition");
    // All three coordinates are required, and a missing one raises a Lua error.
    emitter.setPosition3D({Number(L, 2), Number(L, 3), Number(L, 4)});
    return 0;
}

int EmitterSetRotation(lua_State* L)
{
    EffectEmitter& emitter = Emitter(L, "setRotation");
    emitter.setRotation3D({Number(L, 2), Number(L, 3), Number(L, 4)});
    return 0;
}

int EmitterSetSpeed(lua_State* L)
{
    EffectEmitter& emitter = Emitter(L, "setSpeed");
    emitter.setSpeed(Number(L, 2));
    return 0;
}
}

// Registers under the globals table. ".call" makes each class table callable, so
// efk.EffectManager() reaches ManagerConstruct. Each class is based on cc.Node and collected
// through releaseLuaOwned.
void RegisterLuaBindings(lua_State* L)
{
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    tolua_module(L, "efk", 0);
    tolua_beginmodule(L, "efk");

    cocos2d::registerLuaClass(
        L, "EffectManager", ManagerType, "cc.Node", typeid(EffectManager), &cocos2d::releaseLuaOwned);
    tolua_beginmodule(L, "EffectManager");
    tolua_function(L, ".call", ManagerConstruct);
    tolua_function(L, "create", ManagerCreate);
    tolua_function(L, "createWithPriority", ManagerCreateWithPriority);
    tolua_function(L, "createEffekseer", ManagerCreateEffekseer);
    tolua_function(L, "setCamera", ManagerSetCamera);
    tolua_function(L, "stopAllEffects", (Act<EffectManager, &EffectManager::stopAllEffects>));
    tolua_function(L, "setEnable", (SetFlag<EffectManager, &EffectManager::setEnable>));
    tolua_function(L, "setTargetFPS", ManagerSetTargetFPS);
    tolua_function(L, "getRestInstancesCount", ManagerGetRestInstancesCount);
    tolua_endmodule(L);

    cocos2d::registerLuaClass(
        L, "EffectEmitter", EmitterType, "cc.Node", typeid(EffectEmitter), &cocos2d::releaseLuaOwned);
    tolua_beginmodule(L, "EffectEmitter");
    tolua_function(L, ".call", EmitterConstruct);
    tolua_function(L, "setPlayOnEnter", (SetFlag<EffectEmitter, &EffectEmitter::setPlayOnEnter>));
    tolua_function(L, "setParent", EmitterSetParent);
    tolua_function(L, "setIsLooping", (SetFlag<EffectEmitter, &EffectEmitter::setIsLooping>));
    tolua_function(L, "gotoFrameAndPlay", EmitterGotoFrameAndPlay);
    tolua_function(L, "stop", (Act<EffectEmitter, &EffectEmitter::stop>));
    tolua_function(L, "stopRoot", (Act<EffectEmitter, &EffectEmitter::stopRoot>));
    tolua_function(L, "setPosition", EmitterSetPosition);
    tolua_function(L, "setRotation", EmitterSetRotation);
    tolua_function(L, "setSpeed", EmitterSetSpeed);
    tolua_function(L, "setRemoveOnStop", (SetFlag<EffectEmitter, &EffectEmitter::setRemoveOnStop>));
    tolua_function(L, "setIsForceShow", (SetFlag<EffectEmitter, &EffectEmitter::setIsForceShow>));
    tolua_endmodule(L);

    tolua_endmodule(L);
    // Pops the globals table pushed at the start, leaving the stack as it was.
    lua_pop(L, 1);
}
}
