#pragma once

#include "cocos2d/lua/ScriptCipher.h"

#include <string>

struct lua_State;

namespace cocos2d
{
class Ref;

// The engine's one Lua state and what runs on it: script files and strings,
// Lua functions kept by reference id (handlers), values pushed for them, and
// the script loader that deciphers enciphered chunks. Main thread only.
class LuaStack
{
public:
    // Creates the state and sets it up (initLuaState).
    LuaStack();
    // Closes the state. Every holder of a reference into it should be gone.
    ~LuaStack();

    LuaStack(const LuaStack&) = delete;
    LuaStack& operator=(const LuaStack&) = delete;

    lua_State* getLuaState() const { return m_state; }

    // The stack that owns the state of L (or of the thread L belongs to).
    static LuaStack* fromState(lua_State* L);

    // With a non-empty key and sign, chunks that start with the sign are
    // deciphered with the first 16 bytes of the key. Otherwise deciphering is off.
    void setXXTEAKeyAndSign(const char* key, int keyLength, const char* sign, int signLength);
    void cleanupXXTEAKeyAndSign();

    // Runs the file: a ".luac", ".lua" or ".dat" suffix is dropped and the first
    // of name.luac, name.lua, name.dat and name that the file utilities find is
    // loaded. 1 when no script can be loaded, else 0; a script that fails while
    // running is reported in the engine log like a load failure.
    int executeScriptFile(const char* filename);

    enum class ScriptRun
    {
        Ran,
        NotLoaded, // not found, or it does not compile or decipher
        Failed,    // it raised an error while running
    };
    // As executeScriptFile, telling how far the script got.
    ScriptRun runScriptFile(const char* filename);

    // Runs the function kept under the handler id with the argumentCount values
    // on top of the stack (which are consumed). A number result is returned as
    // an int, a boolean as 0 or 1, anything else as 0.
    int executeFunctionByHandler(int handler, int argumentCount);
    // Forgets the function kept under the handler id.
    void removeScriptHandler(int handler);

    void pushInt(int value);
    void pushString(const char* text, int length);
    // The engine object as a value of the given Lua class; nil for null.
    void pushObject(Ref* object, const char* typeName);
    // Empties the stack.
    void clean();

    // The engine's Lua value of an object that is being destroyed stops
    // pointing at it.
    void removeScriptObjectByObject(Ref* object);

    // loadScriptChunk: compiles a chunk (deciphering it when it starts with the
    // sign) and leaves the function, or the error message, on the stack of L.
    // Returns Lua's status (0 when compiled). With deciphering on, a chunk
    // without the sign that does not compile and is no text is reported as
    // enciphered with another sign (or damaged) instead of Lua's message.
    int loadScriptChunk(lua_State* L, const char* chunk, int chunkSize, const char* chunkName);

private:
    void initLuaState();
    int executeFunction(int argumentCount);

    lua_State* m_state = nullptr;
    bool m_decipher = false;
    XxteaKey m_key{};
    std::string m_sign;
};

// The module searcher at position 2 of package.loaders: finds the module's file
// through package.path with the suffixes ".luac", ".lua" and ".dat" and loads it
// with loadScriptChunk. A file it finds that does not load raises the load's
// error as it stands (its cause first, on one line).
int scriptModuleLoader(lua_State* L);
}
