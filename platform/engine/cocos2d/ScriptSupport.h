#pragma once

namespace cocos2d
{
class Ref;

// What the engine asks of the script engine it runs.
class ScriptEngineProtocol
{
public:
    virtual ~ScriptEngineProtocol() = default;

    // An engine object that scripts may hold is being destroyed.
    virtual void removeScriptObjectByObject(Ref* object) = 0;
    // Forgets the script function kept under the handler id.
    virtual void removeScriptHandler(int handler) = 0;
    virtual int executeScriptFile(const char* filename) = 0;
};

// Holds the engine's script engine for the life of the process. Main thread only.
class ScriptEngineManager
{
public:
    static ScriptEngineManager* getInstance();

    ScriptEngineProtocol* getScriptEngine() const { return m_engine; }
    // Takes ownership; a different engine set before is deleted.
    void setScriptEngine(ScriptEngineProtocol* engine);
    // Deletes the script engine.
    void removeScriptEngine();

private:
    ScriptEngineManager() = default;

    ScriptEngineProtocol* m_engine = nullptr;
};
}
