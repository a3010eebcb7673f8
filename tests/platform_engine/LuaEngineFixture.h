#pragma once

#include "cocos2d/FileUtils.h"
#include "cocos2d/Ref.h"
#include "cocos2d/ScriptSupport.h"
#include "cocos2d/lua/LuaEngine.h"

#include "TestEngine/HeadlessEngine.h"
#include "TestSupport/LuaChunks.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// The engine's Lua engine as the script engine, over a scratch folder that is
// the only search path. Everything is torn down after each test.
class LuaEngineFixture : public ::testing::Test
{
protected:
    LuaEngineFixture()
    {
        std::random_device random;
        m_folder = std::filesystem::temp_directory_path() / ("lua-engine-" + std::to_string(random()));
        std::filesystem::create_directories(m_folder);
        auto* files = cocos2d::FileUtils::getInstance();
        files->setSearchPaths({m_folder.string() + "/"});
        engine = cocos2d::LuaEngine::getInstance();
        cocos2d::ScriptEngineManager::getInstance()->setScriptEngine(engine);
        stack = engine->getLuaStack();
        L = stack->getLuaState();
    }

    ~LuaEngineFixture() override
    {
        m_engine.Stop();
        std::filesystem::remove_all(m_folder);
    }

    // Writes a file below the scratch folder (creating its folders).
    void WriteFile(const std::string& name, const std::string& content)
    {
        auto path = m_folder / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    void MakeFolder(const std::string& name) { std::filesystem::create_directories(m_folder / name); }

    std::string Folder() const { return m_folder.string(); }

    // Runs a chunk; the empty text on success, else Lua's error text.
    std::string Run(const std::string& code) { return TestSupport::RunLua(L, code); }

    // tostring() of an expression, or "error: " and Lua's error text.
    std::string Eval(const std::string& expression) { return TestSupport::EvalLua(L, expression); }

    cocos2d::LuaEngine* engine;
    cocos2d::LuaStack* stack;
    lua_State* L;

private:
    TestSupport::HeadlessEngine m_engine;
    std::filesystem::path m_folder;
};
