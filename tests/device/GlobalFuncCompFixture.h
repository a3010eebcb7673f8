#pragma once

#include "Quorvel/PlatformCompFactory.h"

#include "Selvane/Baal.h"
#include "Selvane/CompFactory.h"
#include "Selvane/CompIds.h"
#include "Selvane/CompMgr.h"
#include "Selvane/FindComp.h"
#include "Selvane/GlobalFuncComp.h"

#include "Orrin/ThreadPool.h"
#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/ScriptSupport.h"
#include "cocos2d/lua/LuaEngine.h"

#include "TestEngine/HeadlessEngine.h"
#include "TestSupport/LuaChunks.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace GlobalFuncTest
{
// Keeps every thread of the pool busy while it lives, so that the work the
// scripts queue waits: what a test does meanwhile comes between a call's
// check and its work, on purpose. Release lets them go earlier, from any thread.
class PoolHeld
{
public:
    PoolHeld() : m_state(std::make_shared<State>())
    {
        for (int i = 0; i < kPoolThreads; ++i)
            Orrin::ThreadPool::SubmitWork("held", "GlobalFuncTest::PoolHeld", [state = m_state] {
                std::unique_lock lock(state->mutex);
                ++state->holding;
                state->changed.notify_all();
                state->changed.wait(lock, [&] { return state->released; });
            });
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(lock, [this] { return m_state->holding == kPoolThreads; });
    }
    ~PoolHeld() { Release(); }
    PoolHeld(const PoolHeld&) = delete;
    PoolHeld& operator=(const PoolHeld&) = delete;

    void Release()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->released = true;
        m_state->changed.notify_all();
    }

private:
    static constexpr int kPoolThreads = 3;

    // Shared with the held works, which may wake after this object is gone.
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        int holding = 0;
        bool released = false;
    };
    std::shared_ptr<State> m_state;
};

// The framework's start-up ids; of the client's components only this one.
class Factory : public Quorvel::PlatformCompFactory
{
public:
    Selvane::CreatedComp CreatePlatformComp(int id) override
    {
        if (id == Selvane::COMP_GLOBAL_FUNC)
            return {std::make_shared<Selvane::GlobalFuncComp>(), GroupOf(id)};
        return {};
    }
};

// The framework started with component 12 over a scratch folder: "writable/"
// is the writable folder, "outside/" lies beside it. The scripts' error sink
// collects its texts in the Lua list "errors"; the thread pool runs.
class Fixture : public ::testing::Test
{
    // First in, last out: it keeps the engine's paths before the fixture sets its own.
    TestSupport::HeadlessEngine m_engine;

protected:
    Fixture()
        : m_folder(std::filesystem::path(::testing::TempDir()) /
                   ("globalfunc-" + std::to_string(getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder / "writable");
        std::filesystem::create_directories(m_folder / "outside");
        auto* files = cocos2d::FileUtils::getInstance();
        files->setSearchPaths({m_folder.string() + "/"});
        files->setWritablePath(Writable());
        Orrin::ThreadPool::ThreadPoolManager::Instance().Start();

        Selvane::Baal::GetInstance()->Start(std::make_shared<Factory>());
        L = cocos2d::LuaEngine::getInstance()->getLuaStack()->getLuaState();
        EXPECT_TRUE(FramesUntil([] {
            return Selvane::Baal::GetInstance()->GetCompMgr()->IsCompReady(Selvane::COMP_GLOBAL_FUNC) &&
                   Selvane::Baal::GetInstance()->GetCompMgr()->IsCompReady(Selvane::COMP_DEBUG);
        }));
        comp = Selvane::FindComp<Selvane::GlobalFuncComp>(Selvane::COMP_GLOBAL_FUNC);
        EXPECT_EQ("", Run("errors = {}\n"
                          "Selvane.GetDebugComp():SetExceptionRcvFunc(function(text, kind)\n"
                          "  errors[#errors + 1] = text end)\n"
                          "G = Selvane.GetGlobalFuncComp()"));
    }

    ~Fixture() override
    {
        comp.reset();
        m_engine.Stop();
        std::filesystem::remove_all(m_folder);
    }

    static void Frames(int count) { TestSupport::HeadlessEngine::Frames(count); }
    static bool FramesUntil(const std::function<bool()>& done)
    {
        return TestSupport::HeadlessEngine::FramesUntil(done, std::chrono::seconds(20));
    }

    // Frames until the Lua expression is true.
    bool FramesUntilLua(const std::string& expression)
    {
        return FramesUntil([&] { return Eval(expression) == "true"; });
    }

    std::string Run(const std::string& code) { return TestSupport::RunLua(L, code); }
    std::string Eval(const std::string& expression) { return TestSupport::EvalLua(L, expression); }

    // The Lua list's items, each through tostring().
    std::vector<std::string> List(const std::string& name)
    {
        std::vector<std::string> items;
        int count = std::stoi(Eval("#" + name));
        for (int i = 1; i <= count; ++i)
            items.push_back(Eval(name + "[" + std::to_string(i) + "]"));
        return items;
    }

    std::vector<std::string> Errors() { return List("errors"); }

    void Write(const std::string& relative, const std::string& content) const
    {
        std::filesystem::path path = m_folder / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    std::string Read(const std::string& relative) const
    {
        std::ifstream in(m_folder / relative, std::ios::binary);
        if (!in)
            return "<missing>";
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    bool Exists(const std::string& relative) const { return std::filesystem::exists(m_folder / relative); }

    // Every entry below the folder, relative to it, sorted.
    std::vector<std::string> Entries(const std::string& relative) const
    {
        std::vector<std::string> entries;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_folder / relative))
            entries.push_back(std::filesystem::relative(entry.path(), m_folder / relative).string());
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    std::string Writable() const { return (m_folder / "writable").string() + "/"; }
    std::string Outside() const { return (m_folder / "outside").string() + "/"; }

    std::shared_ptr<Selvane::GlobalFuncComp> comp;
    lua_State* L = nullptr;

private:
    std::filesystem::path m_folder;
};
}
