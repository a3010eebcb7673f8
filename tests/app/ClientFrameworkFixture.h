/*
 * Gives each test its own scratch installation and a client framework started over it. The
 * constructor makes a "shipped" folder and points the cocos2d search path at it, and makes a
 * "writable" folder set as the writable path. Two local HTTP servers serve as the framework's
 * content and backup hosts. Tests write files with Write and route server replies, then call
 * StartUntilReady. StartUntilReady writes the environment name, starts the framework with Hosts()
 * and runs frames until a component is ready. The other helpers reach the Lua state, the
 * environment's settings and the requests each server recorded.
 */
#pragma once

#include "Quorvel/PlatformCompFactory.h"

#include "Selvane/Baal.h"
#include "Selvane/CompIds.h"
#include "Selvane/CompMgr.h"
#include "Selvane/Environment.h"
#include "Selvane/FindComp.h"

#include "TestEngine/HeadlessEngine.h"
#include "TestSupport/HttpTestServer.h"
#include "TestSupport/LuaChunks.h"

#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/ScriptSupport.h"
#include "cocos2d/lua/LuaEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// The client's own components started by the framework over a scratch
// installation: "shipped/" is the search path, "writable/" the writable folder.
// The production content host is the content server; the backup host the
// backup server.
class ClientFrameworkTest : public ::testing::Test
{
protected:
    // The folder is named by process id and test name, so test processes running side by side and
    // each test in a run get separate folders. For example, pid 4242 running Foo gives
    // <temp>/client-4242-Foo.
    ClientFrameworkTest()
        : m_folder(std::filesystem::path(::testing::TempDir()) /
                   ("client-" + std::to_string(getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        // Clears anything an earlier run of the same test left before the two subfolders are made
        // again.
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder / "shipped");
        std::filesystem::create_directories(m_folder / "writable");
        // FileUtils is a process-wide singleton, so each test points its search and writable paths
        // at its own folder.
        auto* files = cocos2d::FileUtils::getInstance();
        files->setSearchPaths({Shipped()});
        files->setWritablePath(Writable());
    }

    ~ClientFrameworkTest() override
    {
        m_engine.Stop();
        std::filesystem::remove_all(m_folder);
    }

    // The content, test and cloud-test hosts all get the content server's base URL, and the backup
    // host gets the backup server's. The production settings path in DeviceUtilityTest begins with
    // the "demo" folder set here.
    Selvane::ContentHosts Hosts() const
    {
        Selvane::ContentHosts hosts;
        hosts.content = content.Url("");
        hosts.test = content.Url("");
        hosts.cloudTest = content.Url("");
        hosts.backup = backup.Url("");
        hosts.contentFolder = "demo";
        return hosts;
    }

    // Starts the framework and runs frames until the component (by default
    // the environment) is ready.
    bool StartUntilReady(const std::string& environmentName, int compId = Selvane::COMP_ENVIRONMENT)
    {
        // The name is written under the shipped search path before Start, so it is already in
        // place when the framework starts.
        Write(
            "shipped/SelvaneLua/WebEnvironment.xml", "<Environment><name>" + environmentName + "</name></Environment>");
        Selvane::Baal::GetInstance()->Start(std::make_shared<Quorvel::PlatformCompFactory>(Hosts()));
        // If no environment component exists, the method returns false without running frames.
        // Otherwise it waits up to 20 seconds for compId to report ready.
        environment = Selvane::FindComp<Selvane::Environment>(Selvane::COMP_ENVIRONMENT);
        return environment &&
               FramesUntil([&] { return Selvane::Baal::GetInstance()->GetCompMgr()->IsCompReady(compId); });
    }

    static bool FramesUntil(const std::function<bool()>& done)
    {
        // Tests treat true as "done came true within 20 seconds".
        return TestSupport::HeadlessEngine::FramesUntil(done, std::chrono::seconds(20));
    }

    void Write(const std::string& relative, const std::string& text)
    {
        // Paths are relative to the test folder. Missing parent folders are created, and an
        // existing file is overwritten byte for byte.
        std::filesystem::path path = m_folder / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string Read(const std::string& relative) const
    {
        // A missing file gives an empty string, since the failed stream yields no characters.
        std::ifstream in(m_folder / relative, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    static TestSupport::HttpReply Reply(std::string body, int status = 200, TestSupport::HttpHeaders headers = {})
    {
        TestSupport::HttpReply reply;
        reply.status = status;
        reply.body = std::move(body);
        reply.headers = std::move(headers);
        return reply;
    }

    // Runs a chunk in the client's Lua state: empty, or Lua's error text.
    static std::string RunLua(const std::string& code) { return TestSupport::RunLua(LuaState(), code); }
    // tostring() of an expression, or "error: " and Lua's error text.
    static std::string EvalLua(const std::string& expression) { return TestSupport::EvalLua(LuaState(), expression); }
    // The single cocos2d Lua state, shared by the framework's scripts and these helpers.
    static lua_State* LuaState() { return cocos2d::LuaEngine::getInstance()->getLuaStack()->getLuaState(); }

    // Dereferences environment, so it needs StartUntilReady to have succeeded first.
    std::string Setting(const std::string& key) { return environment->GetSetting()->GetTagData(key); }

    std::vector<std::string> Paths(const TestSupport::HttpTestServer& server) const
    {
        std::vector<std::string> paths;
        for (const auto& record : server.Requests())
            paths.push_back(record.path);
        return paths;
    }

    // Both end with a slash, so a file name can be appended directly, as DeviceUtilityTest does
    // with Writable() + "AndroidManifest.xml".
    std::string Shipped() const { return (m_folder / "shipped").string() + "/"; }
    std::string Writable() const { return (m_folder / "writable").string() + "/"; }

    // Tests route replies on these servers before starting, and Hosts() hands their URLs to the
    // framework.
    TestSupport::HttpTestServer content;
    TestSupport::HttpTestServer backup;
    // Set by StartUntilReady; null until then.
    std::shared_ptr<Selvane::Environment> environment;

private:
    TestSupport::HeadlessEngine m_engine;
    std::filesystem::path m_folder;
};
