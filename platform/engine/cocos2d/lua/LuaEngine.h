#pragma once

#include "cocos2d/ScriptSupport.h"
#include "cocos2d/lua/LuaStack.h"

#include <memory>

namespace cocos2d
{
// The Lua script engine: owns the one LuaStack and its state. Created on first
// use; deleted by the ScriptEngineManager it is given to (or destroyInstance),
// which closes the state.
class LuaEngine : public ScriptEngineProtocol
{
public:
    static LuaEngine* getInstance();
    // Whether the engine exists now (getInstance would create it).
    static bool isCreated();
    // Deletes the engine (and takes it from the manager when it was set there).
    static void destroyInstance();

    ~LuaEngine() override;

    LuaStack* getLuaStack() const { return m_stack.get(); }

    void removeScriptObjectByObject(Ref* object) override;
    void removeScriptHandler(int handler) override;
    int executeScriptFile(const char* filename) override;

private:
    LuaEngine();

    std::unique_ptr<LuaStack> m_stack;
};
}
