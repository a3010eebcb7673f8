/*
 * Finds and runs the client's Lua scripts, looking in the writable folder before the search paths
 * and accepting any of three file variants.
 */
#include "Selvane/LuaScripts.h"

#include "cocos2d/FileUtils.h"
#include "cocos2d/lua/LuaEngine.h"

#include <array>

namespace Selvane
{
// The ".dat" and ".luac" variants and the path itself.
std::array<std::string, 3> LuaScriptFiles(const std::string& path)
{
    // The last ".lua" splits the path, so "a.lua.bak" gives "a.dat.bak" and "a.luac.bak"; with no
    // ".lua", all three entries are the path unchanged.
    auto dot = path.rfind(".lua");
    if (dot == std::string::npos)
        return {path, path, path};
    std::string stem = path.substr(0, dot);
    std::string rest = path.substr(dot + 4);
    return {stem + ".dat" + rest, stem + ".luac" + rest, path};
}

lua_State* GetEngineLuaState()
{
    return cocos2d::LuaEngine::getInstance()->getLuaStack()->getLuaState();
}

luabridge::LuaRef GetLuaGlobal(const std::string& name)
{
    return luabridge::getGlobal(GetEngineLuaState(), name.c_str());
}

ScriptOutcome LoadLuaScript(const std::string& path)
{
    auto* files = cocos2d::FileUtils::getInstance();
    auto variants = LuaScriptFiles(path);
    std::string writable = files->getWritablePath();
    auto run = [](const std::string& file) {
        using Run = cocos2d::LuaStack::ScriptRun;
        const Run outcome = cocos2d::LuaEngine::getInstance()->getLuaStack()->runScriptFile(file.c_str());
        return outcome == Run::Ran ? ScriptOutcome::Ran : ScriptOutcome::Failed;
    };

    // Any variant in the writable folder sends the run to the writable copy, and the engine is
    // handed the given ".lua" name either way.
    for (const auto& variant : variants)
        if (files->isFileExist(writable + variant))
            return run(writable + path);
    for (const auto& variant : variants)
        if (files->isFileExist(variant))
            return run(path);
    // Missing from both places: nothing runs and nothing is logged here.
    return ScriptOutcome::NotFound;
}

bool HasLuaScript(const std::string& folder, const std::string& path)
{
    auto* files = cocos2d::FileUtils::getInstance();
    for (const auto& variant : LuaScriptFiles(path))
        if (files->isFileExist(folder + variant))
            return true;
    return false;
}
}
