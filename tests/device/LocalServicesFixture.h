#pragma once

#include "Quorvel/PlatformCompFactory.h"
#include "Selvane/Baal.h"
#include "Selvane/CompIds.h"
#include "Selvane/CompMgr.h"
#include "Selvane/CoreStrategy.h"
#include "Selvane/FileManager.h"
#include "Selvane/FindComp.h"

#include "cocos2d/Application.h"
#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/ScriptSupport.h"
#include "cocos2d/UserDefault.h"
#include "cocos2d/lua/LuaEngine.h"

#include "TestEngine/HeadlessEngine.h"
#include "TestSupport/LuaChunks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// An application whose language a test chooses; it records the pages it is
// asked to open.
class LanguageApplication : public cocos2d::Application
{
public:
    explicit LanguageApplication(int language = 0) : m_language(language) {}
    bool applicationDidFinishLaunching() override { return true; }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
    LanguageType getCurrentLanguage() override { return static_cast<LanguageType>(m_language); }
    void SetLanguage(int language) { m_language = language; }

private:
    int m_language;
};

// A component that becomes ready when the test says so, standing for a
// component another one waits for.
class GateComp : public Selvane::IComp
{
public:
    explicit GateComp(std::shared_ptr<bool> open) : m_open(std::move(open)) {}
    bool CanInit() override { return *m_open; }
    void Init() override {}
    void Start() override {}
    void Release() override {}

private:
    std::shared_ptr<bool> m_open;
};

// Makes the components a test names, by id, with the client's start list and
// groups; the file manager is always there.
class LocalServicesFactory : public Quorvel::PlatformCompFactory
{
public:
    using Maker = std::function<std::shared_ptr<Selvane::IComp>()>;
    explicit LocalServicesFactory(std::map<int, Maker> makers) : m_makers(std::move(makers)) {}

    Selvane::CreatedComp CreatePlatformComp(int id) override
    {
        if (id == Selvane::COMP_FILE_MANAGER)
            return {std::make_shared<Selvane::FileManager>(), GroupOf(id)};
        auto found = m_makers.find(id);
        if (found == m_makers.end())
            return {};
        return {found->second(), GroupOf(id)};
    }

private:
    std::map<int, Maker> m_makers;
};

// The framework over a scratch installation: "search/" is the one search
// path, "writable/" the writable folder (and the user defaults' home).
class LocalServicesTest : public ::testing::Test
{
protected:
    LocalServicesTest()
        : m_folder(std::filesystem::path(::testing::TempDir()) /
                   ("local-services-" + std::to_string(getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder / "writable");
        std::filesystem::create_directories(m_folder / "search");
        auto* files = cocos2d::FileUtils::getInstance();
        files->setSearchPaths({Search()});
        files->setWritablePath(Writable());
        cocos2d::UserDefault::destroyInstance();
        // Entry scripts that let scene changes run.
        Write("search/SelvaneLua/PreLoad.lua", "");
        Write("search/SelvaneLua/main.lua",
            "Selvane.GetModuleMgr():RegisterCallback({ IsReadyToStop = function(self, id) return {true} end })");
    }

    ~LocalServicesTest() override { Stop(); }

    // Runs a scene change to the scene id through the scene strategy, to its end.
    bool ChangeScene(int sceneId)
    {
        if (!Run("Selvane.GetCore():ChangeScene(" + std::to_string(sceneId) + ")").empty())
            return false;
        auto core = Selvane::Baal::GetInstance()->GetCore();
        for (int i = 0; i < 50; ++i)
        {
            Frames(1);
            if (core->GetCurrentSceneId() == sceneId && core->GetState() == Selvane::CoreStrategy::CS_IDLE)
                return true;
        }
        return false;
    }

    // Starts the framework with the components and runs frames until the
    // component of waitFor is ready (false when it never is).
    bool StartFramework(std::map<int, LocalServicesFactory::Maker> makers, int waitFor)
    {
        Selvane::Baal::GetInstance()->Start(std::make_shared<LocalServicesFactory>(std::move(makers)));
        L = cocos2d::LuaEngine::getInstance()->getLuaStack()->getLuaState();
        return FramesUntilReady(waitFor);
    }

    static bool FramesUntilReady(int id, int frames = 20)
    {
        auto compMgr = Selvane::Baal::GetInstance()->GetCompMgr();
        for (int i = 0; i < frames && !compMgr->IsCompReady(id); ++i)
            Frames(1);
        return compMgr->IsCompReady(id);
    }

    static void Frames(int count) { TestSupport::HeadlessEngine::Frames(count); }

    // Shuts the framework and the engine down; only the first call does anything.
    void Stop()
    {
        if (m_stopped)
            return;
        m_stopped = true;
        m_engine.Stop();
        cocos2d::UserDefault::destroyInstance();
        std::filesystem::remove_all(m_folder);
    }

    std::string Run(const std::string& code) { return TestSupport::RunLua(L, code); }
    std::string Eval(const std::string& expression) { return TestSupport::EvalLua(L, expression); }

    void Write(const std::string& relative, const std::string& content)
    {
        std::filesystem::path path = m_folder / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    std::string Writable() const { return (m_folder / "writable").string() + "/"; }
    std::string Search() const { return (m_folder / "search").string() + "/"; }

    lua_State* L = nullptr;
    std::filesystem::path m_folder;

private:
    TestSupport::HeadlessEngine m_engine; // made before the body above changes the folders, which it keeps
    bool m_stopped = false;
};
