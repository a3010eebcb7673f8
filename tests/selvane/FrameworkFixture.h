#pragma once

#include "FakeComps.h"

#include "Selvane/Baal.h"
#include "Selvane/CompMgr.h"
#include "Selvane/CoreStrategy.h"
#include "Selvane/ModuleMgr.h"
#include "Selvane/Processor.h"

#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/Ref.h"
#include "cocos2d/ScriptSupport.h"
#include "cocos2d/lua/LuaEngine.h"
#include "cocos2d/lua/ScriptCipher.h"

#include "TestEngine/HeadlessEngine.h"
#include "TestSupport/LuaChunks.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// The framework started on the headless engine over a scratch folder (the only
// search path, with "writable/" below it as the writable folder). Everything
// is torn down after each test: the framework, the Lua state, the director's
// scene, listeners and scheduled functions.
class FrameworkTest : public ::testing::Test
{
protected:
    FrameworkTest()
        : log(std::make_shared<SelvaneTest::Log>()), factory(std::make_shared<SelvaneTest::FakeFactory>(log))
    {
        std::random_device random;
        m_folder = std::filesystem::temp_directory_path() / ("selvane-" + std::to_string(random()));
        std::filesystem::create_directories(m_folder / "writable");
        auto* files = cocos2d::FileUtils::getInstance();
        files->setSearchPaths({m_folder.string() + "/"});
        files->setWritablePath((m_folder / "writable").string() + "/");
    }

    ~FrameworkTest() override
    {
        m_engine.Stop();
        std::filesystem::remove_all(m_folder);
    }

    void Start(const Selvane::StartSettings& settings = Selvane::StartSettings())
    {
        root()->Start(factory, settings);
        L = cocos2d::LuaEngine::getInstance()->getLuaStack()->getLuaState();
    }

    static Selvane::Baal* root() { return Selvane::Baal::GetInstance(); }

    static void Frames(int count) { TestSupport::HeadlessEngine::Frames(count); }

    // Writes a file below the scratch folder (creating its folders).
    void WriteFile(const std::string& name, const std::string& content)
    {
        auto path = m_folder / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    // The script enciphered with the key, behind the sign.
    static std::string Encipher(
        const std::string& plain, const std::string& key = "HexaCrane_vukt7mz8q", const std::string& sign = "Brinmoor")
    {
        return sign + cocos2d::encipherChunk(plain, cocos2d::makeXxteaKey(key));
    }

    // Runs a chunk; the empty text on success, else Lua's error text.
    std::string Run(const std::string& code) { return TestSupport::RunLua(L, code); }

    // tostring() of an expression, or "error: " and Lua's error text.
    std::string Eval(const std::string& expression) { return TestSupport::EvalLua(L, expression); }

    // Installs a receiver on the error sink that appends "text|kind" to the Lua list errors.
    void CatchErrors()
    {
        ASSERT_EQ("", Run("errors = {}\n"
                          "Selvane.GetDebugComp():SetExceptionRcvFunc(function(text, kind)\n"
                          "  errors[#errors + 1] = text .. '|' .. kind end)"));
    }

    // The texts the error sink received, in order.
    std::vector<std::string> Errors()
    {
        std::vector<std::string> texts;
        int count = std::stoi(Eval("#errors"));
        for (int i = 1; i <= count; ++i)
            texts.push_back(Eval("errors[" + std::to_string(i) + "]"));
        return texts;
    }

    std::string Folder() const { return m_folder.string(); }

    std::shared_ptr<SelvaneTest::Log> log;
    std::shared_ptr<SelvaneTest::FakeFactory> factory;
    lua_State* L = nullptr;

private:
    TestSupport::HeadlessEngine m_engine;
    std::filesystem::path m_folder;
};
