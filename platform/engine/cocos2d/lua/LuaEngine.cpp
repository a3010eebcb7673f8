/*
 * One lazily created engine is held in a file-level pointer. Destruction clears that pointer
 * before the stack and its Lua state go, so callers that test isCreated see no engine while the
 * state closes.
 */
#include "cocos2d/lua/LuaEngine.h"

namespace cocos2d
{
namespace
{
LuaEngine* s_engine = nullptr;
}

LuaEngine* LuaEngine::getInstance()
{
    if (!s_engine)
        s_engine = new LuaEngine();
    return s_engine;
}

bool LuaEngine::isCreated()
{
    return s_engine != nullptr;
}

void LuaEngine::destroyInstance()
{
    if (!s_engine)
        return;
    auto* manager = ScriptEngineManager::getInstance();
    // When the manager holds the engine, its removal deletes it, so deleting here as well would
    // free it twice.
    if (manager->getScriptEngine() == s_engine)
        manager->removeScriptEngine();
    else
        delete s_engine;
}

LuaEngine::LuaEngine() : m_stack(std::make_unique<LuaStack>())
{}

LuaEngine::~LuaEngine()
{
    // Gone before the state closes: what is destroyed meanwhile must not call back.
    s_engine = nullptr;
    m_stack.reset();
}

void LuaEngine::removeScriptObjectByObject(Ref* object)
{
    m_stack->removeScriptObjectByObject(object);
}

void LuaEngine::removeScriptHandler(int handler)
{
    m_stack->removeScriptHandler(handler);
}

int LuaEngine::executeScriptFile(const char* filename)
{
    return m_stack->executeScriptFile(filename);
}
}
