#include "cocos2d/ScriptSupport.h"

namespace cocos2d
{
namespace
{
ScriptEngineManager* s_manager = nullptr;
}

ScriptEngineManager* ScriptEngineManager::getInstance()
{
    if (!s_manager)
        s_manager = new ScriptEngineManager();
    return s_manager;
}

void ScriptEngineManager::setScriptEngine(ScriptEngineProtocol* engine)
{
    if (engine != m_engine)
    {
        removeScriptEngine();
        m_engine = engine;
    }
}

void ScriptEngineManager::removeScriptEngine()
{
    // Cleared first: objects destroyed while the engine goes must not reach it.
    ScriptEngineProtocol* engine = m_engine;
    m_engine = nullptr;
    delete engine;
}
}
