#pragma once

#include "Drovik/Reelvo.h"
#include "efk/EffectsLua.h"

#include "Quorvel/PlatformCompFactory.h"
#include "Selvane/Baal.h"
#include "Selvane/CompFactory.h"
#include "Selvane/LuaScripts.h"

#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/GLStateCache.h"
#include "cocos2d/Scheduler.h"
#include "cocos2d/ScriptSupport.h"
#include "gl/GL.h"

#include "TestEngine/HeadlessEngine.h"
#include "TestSupport/LuaChunks.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// Only the framework's own components, in the groups and start order of the
// client's component table.
class FrameworkOnlyFactory : public Quorvel::PlatformCompFactory
{
public:
    Selvane::CreatedComp CreatePlatformComp(int) override { return {}; }
};

// The framework started on the headless engine the way the application starts
// it for the media layer (effect bindings through the start hook, the plug-in
// host's class after the start), over a scratch folder that is the only search
// path, with a fresh OpenGL state. Torn down after each test.
class MediaTest : public ::testing::Test
{
protected:
    MediaTest()
    {
        gl::ResetState();
        cocos2d::GL::invalidateStateCache();
        std::random_device random;
        m_folder = std::filesystem::temp_directory_path() / ("media-" + std::to_string(random()));
        std::filesystem::create_directories(m_folder);
        auto* files = cocos2d::FileUtils::getInstance();
        files->setSearchPaths({m_folder.string() + "/"});

        Selvane::StartSettings settings;
        settings.registerMediaBindings = [](lua_State* state) { efk::RegisterLuaBindings(state); };
        Selvane::Baal::GetInstance()->Start(std::make_shared<FrameworkOnlyFactory>(), settings);
        L = Selvane::GetEngineLuaState();
        Drovik::Reelvo::RegisterLuaBindings(L);
        // The error sink (component 19) is ready after the first frames.
        for (int i = 0; i < 4; ++i)
            director->mainLoop();
    }

    ~MediaTest() override
    {
        Drovik::Reelvo::GetReelvo()->UnregisterGameReelvo();
        m_engine.Stop();
        std::filesystem::remove_all(m_folder);
        gl::ResetState();
        cocos2d::GL::invalidateStateCache();
    }

    // Time passes for scheduled functions only: nothing is drawn.
    void Advance(float seconds) { director->getScheduler()->update(seconds); }

    void WriteFile(const std::string& name, const std::string& content)
    {
        std::ofstream(m_folder / name, std::ios::binary) << content;
    }

    std::string Run(const std::string& code) { return TestSupport::RunLua(L, code); }
    std::string Eval(const std::string& expression) { return TestSupport::EvalLua(L, expression); }

    // Installs a receiver on the error sink that collects its texts in the Lua list errors.
    void CatchErrors()
    {
        ASSERT_EQ("", Run("errors = {}\n"
                          "Selvane.GetDebugComp():SetExceptionRcvFunc(function(text) errors[#errors + 1] = text end)"));
    }

    cocos2d::Director* director = cocos2d::Director::getInstance();
    lua_State* L = nullptr;

private:
    TestSupport::HeadlessEngine m_engine;
    std::filesystem::path m_folder;
};
