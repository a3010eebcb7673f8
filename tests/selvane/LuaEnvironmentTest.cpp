/*
 * Tests the Lua environment the framework sets up: bound engine modules, preloaded JSON and socket
 * libraries, and loading of scripts enciphered by the external cipher tool. Each test gets a fresh
 * scratch folder as the only search path. The Lua engine is installed as the script engine and
 * given the same key and sign the tool is run with. Encipher writes the key to a file, runs the
 * tool on a file in that folder and returns its exit status, so tests can check both what the tool
 * refuses and what it writes.
 */
#include "Selvane/LuaEnvironment.h"

#include "cocos2d/FileUtils.h"
#include "cocos2d/ScriptSupport.h"
#include "cocos2d/lua/LuaEngine.h"

#include "TestEngine/HeadlessEngine.h"
#include "TestSupport/LuaChunks.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>

namespace
{
const char key[] = "HexaCrane_vukt7mz8q";
const char sign[] = "Brinmoor";

class LuaEnvironmentTest : public ::testing::Test
{
protected:
    LuaEnvironmentTest()
    {
        std::random_device random;
        // A random suffix keeps the folders of separate runs apart.
        m_folder = std::filesystem::temp_directory_path() / ("lua-environment-" + std::to_string(random()));
        std::filesystem::create_directories(m_folder);
        cocos2d::FileUtils::getInstance()->setSearchPaths({m_folder.string() + "/"});
        auto* engine = cocos2d::LuaEngine::getInstance();
        cocos2d::ScriptEngineManager::getInstance()->setScriptEngine(engine);
        stack = engine->getLuaStack();
        // 19 and 8 are the lengths of the key and the sign without their terminating nulls.
        stack->setXXTEAKeyAndSign(key, 19, sign, 8);
        L = stack->getLuaState();
        Selvane::registerScriptModules(L);
    }

    ~LuaEnvironmentTest() override
    {
        m_engine.Stop();
        std::filesystem::remove_all(m_folder);
    }

    std::filesystem::path Path(const std::string& name) const { return m_folder / name; }

    void WriteFile(const std::string& name, const std::string& content)
    {
        std::ofstream(Path(name), std::ios::binary) << content;
    }

    // Runs the cipher tool; its exit status.
    int Encipher(const std::string& keyText, const std::string& input, const std::string& output)
    {
        WriteFile("key.txt", keyText);
        std::string command = std::string(VELMORA_ENCIPHER_TOOL) + " --key-file " + Path("key.txt").string() +
                              " --sign " + sign + " " + Path(input).string() + " " + Path(output).string() +
                              " 2>/dev/null";
        int status = std::system(command.c_str());
        // Returns -1 when the tool did not exit normally, for instance when a signal ended it; the
        // command throws its stderr away.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Eval(const std::string& expression) { return TestSupport::EvalLua(L, expression); }

    cocos2d::LuaStack* stack;
    lua_State* L;

private:
    TestSupport::HeadlessEngine m_engine;
    std::filesystem::path m_folder;
};

TEST_F(LuaEnvironmentTest, ModulesAreRegistered)
{
    EXPECT_EQ("table table table table", Eval("type(ccs.ActionTimeline) .. ' ' .. type(ccui.RichText) .. ' ' .. "
                                              "type(sp) .. ' ' .. type(cc.Label)"));
    EXPECT_EQ("function function", Eval("type(ccs.ActionTimeline.setAnimationEndCallback) .. ' ' .. "
                                        "type(ccui.Text.setBoldEnabled)"));
}

TEST_F(LuaEnvironmentTest, CjsonIsPreloaded)
{
    EXPECT_EQ("[1,2,\"x\"]", Eval("require('cjson').encode({1, 2, 'x'})"));
    EXPECT_EQ("42", Eval("require('cjson').decode('{\"a\":42}').a"));
    EXPECT_NE(std::string::npos, Eval("require('cjson').decode('{broken')").find("error: "));
}

TEST_F(LuaEnvironmentTest, SocketModulesArePreloaded)
{
    EXPECT_EQ("function", Eval("type(require('socket.core').tcp)"));
    EXPECT_EQ("function", Eval("type(require('mime.core').b64)"));
    // The parentheses keep only the first value that b64 returns.
    EXPECT_EQ("aGVsbG8=", Eval("(require('mime').b64('hello'))"));
    EXPECT_EQ("function", Eval("type(require('socket').gettime)"));
    EXPECT_EQ("example.org", Eval("require('socket.url').parse('http://example.org/a').host"));
}

TEST_F(LuaEnvironmentTest, ToolEncipheredScriptsRoundTrip)
{
    // The input begins with a UTF-8 byte order mark, and the script must still run.
    WriteFile("entry.txt", "\xEF\xBB\xBFresult = 'entry ran'");
    // This key file ends in a newline and the next one does not; both chunks must load under the
    // stack's key.
    ASSERT_EQ(0, Encipher(std::string(key) + "\n", "entry.txt", "entry.luac"));
    std::ifstream chunk(Path("entry.luac"), std::ios::binary);
    std::string head(8, '\0');
    chunk.read(head.data(), 8);
    EXPECT_EQ(sign, head);
    // Only entry.luac exists, yet the script is run by its .lua name.
    EXPECT_EQ(0, cocos2d::LuaEngine::getInstance()->executeScriptFile("entry.lua"));
    EXPECT_EQ("entry ran", Eval("result"));

    WriteFile("mod.txt", "return {answer = 42}");
    ASSERT_EQ(0, Encipher(key, "mod.txt", "mod.dat"));
    // The module exists only as mod.dat while the path names only ?.lua, and require is still
    // expected to find it.
    luaL_dostring(L, "package.path = '?.lua'");
    EXPECT_EQ("42", Eval("require('mod').answer"));

    // The same file under another key does not load.
    ASSERT_EQ(0, Encipher("another key", "mod.txt", "other.luac"));
    EXPECT_NE(std::string::npos, Eval("require('other')").find("enciphered chunk fails its length check"));
}

TEST_F(LuaEnvironmentTest, ToolRefusesMissingInput)
{
    EXPECT_EQ(1, Encipher(key, "absent.txt", "out.luac"));
    EXPECT_FALSE(std::filesystem::exists(Path("out.luac")));
    WriteFile("in.txt", "x = 1");
    // A key file holding only a newline is refused like a missing input, and no output file is
    // left behind.
    EXPECT_EQ(1, Encipher("\n", "in.txt", "out.luac"));
    EXPECT_FALSE(std::filesystem::exists(Path("out.luac")));
}
}
