/*
 * Owns the Lua state and the script loading around it: it opens the libraries, tolua and the core
 * bindings, and adds global helpers and a package searcher. Chunks may carry a leading sign and be
 * enciphered with the key set by setXXTEAKeyAndSign. Scripts are found by trying the .luac, .lua
 * and .dat suffixes in turn. runScriptFile and the searcher both go through loadScriptChunk; the
 * searcher reaches this stack via a registry entry set in the constructor.
 */
#include "cocos2d/lua/LuaStack.h"

#include "cocos2d/FileUtils.h"
#include "cocos2d/Log.h"
#include "cocos2d/lua/LuaModules.h"
#include "cocos2d/lua/ToluaFix.h"
#include "os/Debugger.h"
#include "os/SafePath.h"

#include <lua.hpp>
#include <tolua++.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

namespace cocos2d
{
namespace
{
// Only its address matters: it is the registry key under which the stack's own pointer is stored.
const char stackKey = 0;
constexpr const char* ScriptFilePlace = "cocos2d::LuaStack::executeScriptFile";

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
// Order sets priority: a .luac file wins over a .lua file of the same base name.
constexpr const char* scriptSuffixes[] = {".luac", ".lua", ".dat"};

// The text print and release_print build: tostring of every argument, joined by tabs.
std::string printText(lua_State* L)
{
    // The arguments occupy 1..count. tostring sits above them and is copied for each call, so it
    // stays on the stack.
    int count = lua_gettop(L);
    lua_getglobal(L, "tostring");
    std::string text;
    for (int i = 1; i <= count; ++i)
    {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        size_t size = 0;
        const char* part = lua_tolstring(L, -1, &size);
        // luaL_error does not return, so a non-string result never reaches append.
        if (!part)
            luaL_error(L, "'tostring' must return a string to 'print'");
        if (i > 1)
            text += '\t';
        text.append(part, size);
        lua_pop(L, 1);
    }
    return text;
}

// Release builds print nothing; the text is still built, so tostring errors surface.
int print(lua_State* L)
{
    printText(L);
    return 0;
}

int releasePrint(lua_State* L)
{
    log("[LUA-print] %s", printText(L).c_str());
    return 0;
}

int timeSinceEpoch(lua_State* L)
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    lua_pushnumber(L, static_cast<lua_Number>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
    return 1;
}

// Without a debugger a trap would end the process, so it is raised only under one.
int debugBreak(lua_State*)
{
    if (os::IsDebuggerPresent())
        std::raise(SIGTRAP);
    return 0;
}

int isDebug(lua_State* L)
{
    lua_pushboolean(L, false);
    return 1;
}

std::string_view stripScriptSuffix(std::string_view name)
{
    // Only one suffix is removed: "a.lua.luac" becomes "a.lua".
    for (std::string_view suffix : scriptSuffixes)
        if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
            return name.substr(0, name.size() - suffix.size());
    return name;
}

bool isScriptFile(const std::string& path)
{
    auto* files = FileUtils::getInstance();
    // A directory named like a script is not taken.
    return files->isFileExist(path) && !files->isDirectoryExist(path);
}

// The first of base.luac, base.lua, base.dat and base that exists as a file; empty when none does.
std::string findScript(const std::string& base)
{
    for (const char* suffix : scriptSuffixes)
        if (std::string candidate = base + suffix; isScriptFile(candidate))
            return candidate;
    // The bare name is tried last, so for "main", when both main.lua and main exist, the result is
    // main.lua.
    return isScriptFile(base) ? base : std::string();
}

// Whether the chunk holds only what a script's text holds: no control byte
// but the blanks. A precompiled chunk counts as text: Lua tells its faults.
bool isText(std::string_view chunk)
{
    // Precompiled chunks start with Lua's signature, whose control byte would otherwise fail the
    // test below.
    if (chunk.starts_with(LUA_SIGNATURE))
        return true;
    return std::none_of(chunk.begin(), chunk.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Tab, newline, vertical tab, form feed and carriage return pass; any other byte below
        // 0x20 marks the chunk as not text.
        return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\v' && byte != '\f' && byte != '\r';
    });
}

int loadPlain(lua_State* L, std::string_view text, const char* chunkName)
{
    if (text.substr(0, byteOrderMark.size()) == byteOrderMark)
        text.remove_prefix(byteOrderMark.size());
    return luaL_loadbuffer(L, text.data(), text.size(), chunkName);
}

void addGlobals(lua_State* L)
{
    const luaL_Reg globals[] = {{"print", print}, {"release_print", releasePrint}, {"time_since_epoch", timeSinceEpoch},
        {"debugbreak", debugBreak}, {"isdebug", isDebug}, {nullptr, nullptr}};
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    // A null name registers straight into the table on top, the globals, replacing Lua's print.
    luaL_register(L, nullptr, globals);
    lua_pop(L, 1);
}

// Puts the searcher at position 2 of package.loaders: after the preload
// searcher, before Lua's own.
void addScriptLoader(lua_State* L)
{
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "loaders");
    // Shifts the entries up by one from the end. With four loaders, 4 moves to 5, 3 to 4 and 2 to
    // 3, and then the searcher takes 2.
    for (int i = static_cast<int>(lua_objlen(L, -1)); i >= 2; --i)
    {
        lua_rawgeti(L, -1, i);
        lua_rawseti(L, -2, i + 1);
    }
    lua_pushcfunction(L, scriptModuleLoader);
    lua_rawseti(L, -2, 2);
    lua_pop(L, 2);
}
}

LuaStack::LuaStack() : m_state(luaL_newstate())
{
    // Lets C functions such as scriptModuleLoader find this stack from a bare lua_State.
    lua_pushlightuserdata(m_state, const_cast<char*>(&stackKey));
    lua_pushlightuserdata(m_state, this);
    lua_rawset(m_state, LUA_REGISTRYINDEX);
    initLuaState();
}

LuaStack::~LuaStack()
{
    lua_close(m_state);
}

LuaStack* LuaStack::fromState(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&stackKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* stack = static_cast<LuaStack*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return stack;
}

void LuaStack::initLuaState()
{
    lua_State* L = m_state;
    luaL_openlibs(L);
    // Libraries come first: addScriptLoader needs package.loaders, and the bindings need tolua
    // open.
    tolua_open(L);
    toluafixOpen(L);
    addGlobals(L);
    // Cleared before registerCoreBindings refills it, so records from an earlier state do not
    // stay.
    luaTypeNames().clear();
    registerCoreBindings(L);
    addScriptLoader(L);
}

void LuaStack::setXXTEAKeyAndSign(const char* key, int keyLength, const char* sign, int signLength)
{
    // Cleared first, so a call with a null or empty key or sign leaves deciphering off instead of
    // keeping the old key.
    cleanupXXTEAKeyAndSign();
    if (key && sign && keyLength > 0 && signLength > 0)
    {
        m_key = makeXxteaKey(std::string_view(key, static_cast<size_t>(keyLength)));
        m_sign.assign(sign, static_cast<size_t>(signLength));
        m_decipher = true;
    }
}

void LuaStack::cleanupXXTEAKeyAndSign()
{
    m_decipher = false;
    m_key.fill(0);
    m_sign.clear();
}

int LuaStack::loadScriptChunk(lua_State* L, const char* chunk, int chunkSize, const char* chunkName)
{
    // A zero or negative size gives an empty chunk.
    std::string_view buffer(chunk, chunkSize > 0 ? static_cast<size_t>(chunkSize) : 0);
    // m_decipher is set only together with a non-empty sign, so an empty prefix cannot match.
    if (m_decipher && buffer.substr(0, m_sign.size()) == m_sign)
    {
        auto plain = decipherChunk(buffer.substr(m_sign.size()), m_key);
        if (!plain)
        {
            // A wrong key or a damaged file must not run as an empty script.
            lua_pushfstring(L, "%s: enciphered chunk fails its length check (wrong key or damaged file)", chunkName);
            return LUA_ERRSYNTAX;
        }
        return loadPlain(L, *plain, chunkName);
    }
    const int status = loadPlain(L, buffer, chunkName);
    // The message is replaced only when deciphering is on and the bytes are not text; a plain
    // script with a syntax error keeps Lua's message.
    if (status == LUA_ERRSYNTAX && m_decipher && !isText(buffer))
    {
        // Lua's own complaint about the first odd byte would hide why.
        lua_pop(L, 1);
        lua_pushfstring(
            L, "%s: chunk is no Lua text and lacks the sign (enciphered with another sign, or damaged file)", chunkName);
    }
    return status;
}

int LuaStack::executeScriptFile(const char* filename)
{
    // Only NotLoaded gives 1: a script that loads but raises an error while running still returns
    // 0.
    return runScriptFile(filename) == ScriptRun::NotLoaded ? 1 : 0;
}

LuaStack::ScriptRun LuaStack::runScriptFile(const char* filename)
{
    // "main.lua" becomes "main", and then main.luac, main.lua, main.dat and main are tried.
    std::string path = findScript(std::string(stripScriptSuffix(filename)));
    if (path.empty())
    {
        // A script's module name, say: bounded with the refusals, and escaped.
        logRefusal(ScriptFilePlace, std::string("[LUA ERROR] can not get file data of ") + os::PrintableName(filename));
        return ScriptRun::NotLoaded;
    }
    Data data = FileUtils::getInstance()->getDataFromFile(path);
    if (loadScriptChunk(m_state, reinterpret_cast<const char*>(data.getBytes()), static_cast<int>(data.getSize()),
            path.c_str()) != 0)
    {
        log("[LUA ERROR] %s", lua_tostring(m_state, -1));
        lua_pop(m_state, 1);
        return ScriptRun::NotLoaded;
    }
    if (lua_pcall(m_state, 0, 0, 0) != 0)
    {
        const char* error = lua_tostring(m_state, -1);
        // An error raised with a non-string value has no text, hence the placeholder.
        log("[LUA ERROR] %s", error ? error : "(error object is not a string)");
        lua_pop(m_state, 1);
        return ScriptRun::Failed;
    }
    return ScriptRun::Ran;
}

int LuaStack::executeFunction(int argumentCount)
{
    if (lua_pcall(m_state, argumentCount, 1, 0) != 0)
    {
        const char* error = lua_tostring(m_state, -1);
        log("[LUA ERROR] %s", error ? error : "(error object is not a string)");
        lua_pop(m_state, 1);
        return 0;
    }
    int result = 0;
    if (lua_type(m_state, -1) == LUA_TNUMBER)
    {
        lua_Number number = lua_tonumber(m_state, -1);
        // Numbers that fit an int are truncated toward zero: 3.7 gives 3, -2.5 gives -2 and 3e10
        // gives 0. True gives 1, while nil, other types and errors give 0.
        result = number > -2147483649.0 && number < 2147483648.0 ? static_cast<int>(number) : 0;
    }
    else if (lua_isboolean(m_state, -1))
        result = lua_toboolean(m_state, -1);
    lua_pop(m_state, 1);
    return result;
}

int LuaStack::executeFunctionByHandler(int handler, int argumentCount)
{
    toluafixGetFunction(m_state, handler);
    // A removed handler yields a non-function, which is popped along with the arguments already
    // pushed, so the stack stays balanced.
    if (!lua_isfunction(m_state, -1))
    {
        lua_pop(m_state, argumentCount + 1);
        return 0;
    }
    // The arguments were pushed before the function: with two, a1 a2 f becomes f a1 a2.
    lua_insert(m_state, -(argumentCount + 1));
    return executeFunction(argumentCount);
}

void LuaStack::removeScriptHandler(int handler)
{
    toluafixRemoveFunction(m_state, handler);
}

void LuaStack::pushInt(int value)
{
    lua_pushinteger(m_state, value);
}

void LuaStack::pushString(const char* text, int length)
{
    lua_pushlstring(m_state, text, length > 0 ? static_cast<size_t>(length) : 0);
}

void LuaStack::pushObject(Ref* object, const char* typeName)
{
    toluafixPushObject(m_state, object, typeName);
}

void LuaStack::clean()
{
    lua_settop(m_state, 0);
}

void LuaStack::removeScriptObjectByObject(Ref* object)
{
    toluafixRemoveObject(m_state, object);
}

int scriptModuleLoader(lua_State* L)
{
    // A package searcher: "ui.main.lua" becomes "ui.main" and then "ui/main".
    std::string name(stripScriptSuffix(luaL_checkstring(L, 1)));
    for (char& c : name)
        if (c == '.')
            c = '/';

    lua_getglobal(L, "package");
    lua_getfield(L, -1, "path");
    std::string_view paths = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    std::string found;
    while (found.empty() && !paths.empty())
    {
        size_t end = paths.find(';');
        std::string_view entry = paths.substr(0, end);
        paths = end == std::string_view::npos ? std::string_view() : paths.substr(end + 1);
        // "./?.lua" becomes "?.lua", and then "?" once its suffix is stripped, so the entry's own
        // suffix gives way to the list that findScript tries.
        if (entry.substr(0, 2) == "./")
            entry.remove_prefix(2);
        std::string pattern(stripScriptSuffix(entry));
        // Each search restarts after the inserted name, so each '?' of the entry is replaced once:
        // "?/init" with "ui/main" gives "ui/main/init".
        for (size_t at = pattern.find('?'); at != std::string::npos; at = pattern.find('?', at + name.size()))
            pattern.replace(at, 1, name);
        found = findScript(pattern);
    }
    lua_pop(L, 2);
    // Returning nothing lets require go on to the next searcher.
    if (found.empty())
        return 0;

    Data data = FileUtils::getInstance()->getDataFromFile(found);
    if (data.isNull())
        return 0;
    // The searcher is a plain C function, so it takes the stack, and with it the key, from the
    // registry entry.
    LuaStack* stack = LuaStack::fromState(L);
    // A module that was found but does not load is an error of its own: as a
    // searcher's message it would sit inside Lua's "module not found" report.
    if (stack->loadScriptChunk(
            L, reinterpret_cast<const char*>(data.getBytes()), static_cast<int>(data.getSize()), found.c_str()) != 0)
        return lua_error(L);
    return 1;
}
}
