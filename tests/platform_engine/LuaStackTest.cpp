/*
 * Exercises the Lua stack that the fixture installs as the script engine: the print and debug
 * globals it adds, the module searcher it places in package.loaders, enciphered chunks, running
 * script files and calling functions by handler id. Each test gets a fresh scratch folder that is
 * the only search path, so files written with WriteFile are exactly what require and
 * executeScriptFile can find. Enciphered text is built as the sign followed by encipherChunk
 * output, and each test that loads it first calls UseKey so the stack holds the same key and sign.
 * Load pops any error it reads, so the Lua stack is balanced between checks.
 */
#include "LuaEngineFixture.h"

#include "cocos2d/lua/ScriptCipher.h"
#include "cocos2d/lua/ToluaFix.h"
#include "os/DebugOutput.h"

#include <chrono>

namespace
{
using namespace cocos2d;

// The lengths that UseKey passes, 19 and 8, are the character counts of these two texts, so
// changing either text means changing that number as well.
const char key[] = "HexaCrane_vukt7mz8q";
const char sign[] = "Brinmoor";

// The sign's 8 bytes come first, then the chunk enciphered with a key made from withKey; any other
// withKey gives a chunk with the right sign that fails the length check once deciphered.
std::string Encipher(const std::string& plain, const std::string& withKey = key)
{
    return sign + encipherChunk(plain, makeXxteaKey(withKey));
}

class LuaStackTest : public LuaEngineFixture
{
protected:
    void UseKey() { stack->setXXTEAKeyAndSign(key, 19, sign, 8); }

    // Compiles and runs a chunk through the engine's chunk loader; the error text or "".
    std::string Load(const std::string& chunk)
    {
        // loadScriptChunk only compiles the chunk, and the || means lua_pcall runs only after a
        // successful load; either failure leaves one error value on top of the stack.
        if (stack->loadScriptChunk(L, chunk.data(), static_cast<int>(chunk.size()), "chunk") != 0 ||
            lua_pcall(L, 0, 0, 0) != 0)
        {
            // The error value is copied before lua_pop, since the popped string may no longer be
            // reachable afterwards.
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return error;
        }
        return {};
    }
};

TEST_F(LuaStackTest, GlobalsOfTheClient)
{
    std::string captured;
    // The sink lambda holds captured by reference, so the previous sink must be restored before
    // captured goes out of scope.
    auto previous = os::SetDebugOutputSink([&](std::string_view text) { captured += text; });
    EXPECT_EQ("", Run("print('quiet', 1, nil)"));
    EXPECT_EQ("", captured);
    EXPECT_EQ("", Run("release_print('loud', 1, nil, true)"));
    // release_print joins the tostring of each value with tabs, adds a newline and the
    // "[LUA-print] " prefix, so nil and true appear as words; print wrote nothing at all.
    EXPECT_EQ("[LUA-print] loud\t1\tnil\ttrue\n", captured);
    os::SetDebugOutputSink(std::move(previous));

    // A __tostring that returns a table; both print functions must raise, including print, whose
    // output is otherwise dropped.
    const char* badToString = "setmetatable({}, {__tostring = function() return {} end})";
    EXPECT_NE(std::string::npos,
        Run(std::string("print(") + badToString + ")").find("'tostring' must return a string to 'print'"));
    EXPECT_NE(std::string::npos,
        Run(std::string("release_print(") + badToString + ")").find("'tostring' must return a string to 'print'"));

    EXPECT_EQ("false", Eval("isdebug()"));
    // select('#', ...) counts the returned values, so 0 means debugbreak returns nothing, not even
    // nil.
    EXPECT_EQ("0", Eval("select('#', debugbreak())"));
}

TEST_F(LuaStackTest, TimeSinceEpochIsWholeMilliseconds)
{
    auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    auto before = now();
    ASSERT_EQ("", Run("t = time_since_epoch()"));
    auto after = now();
    lua_getglobal(L, "t");
    double t = lua_tonumber(L, -1);
    lua_pop(L, 1);
    // The value equals its own truncation, so it carries no fraction of a millisecond.
    EXPECT_EQ(t, static_cast<double>(static_cast<long long>(t)));
    // The Lua reading must fall between the two C++ readings taken around the call.
    EXPECT_LE(static_cast<double>(before), t);
    EXPECT_GE(static_cast<double>(after), t);
}

TEST_F(LuaStackTest, SearcherSitsSecondAmongTheLoaders)
{
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "loaders");
    // Lua 5.1 has four standard loaders, so a length of 5 means one was inserted, and index 2 must
    // be scriptModuleLoader.
    EXPECT_EQ(5u, lua_objlen(L, -1));
    lua_rawgeti(L, -1, 2);
    EXPECT_EQ(&scriptModuleLoader, lua_tocfunction(L, -1));
    // Pops the loader, the loaders table and package.
    lua_pop(L, 3);
    // the preload searcher still comes first
    ASSERT_EQ("", Run("package.preload.pre = function() return 'preloaded' end"));
    // With pre.lua present on package.path the preload entry still wins, so preload is tried
    // before the engine's searcher.
    WriteFile("pre.lua", "return 'file'");
    ASSERT_EQ("", Run("package.path = '?.lua'"));
    EXPECT_EQ("preloaded", Eval("require('pre')"));
}

struct SearchCase
{
    // Used both as the test's name and as its printed form.
    const char* name;
    // Assigned to package.path before require runs.
    const char* path;
    std::vector<std::pair<std::string, std::string>> files; // name → content ("" for a folder when it ends with "/")
    const char* module;
    // tostring() of the require result, or "error: " followed by a fragment of the message.
    const char* expected;
};

// Lets gtest print a failing case by its name instead of dumping its bytes.
void PrintTo(const SearchCase& c, std::ostream* out)
{
    *out << c.name;
}

class ScriptSearchTest : public LuaStackTest, public ::testing::WithParamInterface<SearchCase>
{};

TEST_P(ScriptSearchTest, FindsTheFirstCandidate)
{
    const SearchCase& c = GetParam();
    for (const auto& [name, content] : c.files)
    {
        // A trailing slash makes a folder in place of a file, which the FolderIsSkipped case
        // needs.
        if (name.back() == '/')
            MakeFolder(name);
        else
            WriteFile(name, content);
    }
    ASSERT_EQ("", Run(std::string("package.path = '") + c.path + "'"));
    std::string result = Eval(std::string("require('") + c.module + "')");
    // "error: " has 7 characters, so substr(7) is the fragment searched for in the result.
    if (std::string(c.expected).rfind("error: ", 0) == 0)
        EXPECT_NE(std::string::npos, result.find(std::string(c.expected).substr(7))) << result;
    else
        EXPECT_EQ(c.expected, result);
}

// The cases pin the search order: for template "?.lua" and module "a.b" the dots become folders
// and the candidates a/b.luac, a/b.lua, a/b.dat and a/b are tried in that order; every candidate
// of one template comes before the next template; a leading "./" is dropped; a folder is skipped;
// an empty file ends the search with a not-found error; and a compile error shows up in the
// report.
INSTANTIATE_TEST_SUITE_P(Candidates, ScriptSearchTest,
    ::testing::Values(SearchCase{"DotsBecomeFoldersLuacFirst", "?.lua",
                          {{"a/b.luac", "return 'luac'"}, {"a/b.lua", "return 'lua'"}, {"a/b.dat", "return 'dat'"},
                              {"a/b", "return 'bare'"}},
                          "a.b", "luac"},
        SearchCase{"LuaBeforeDat", "?.lua", {{"a/b.lua", "return 'lua'"}, {"a/b.dat", "return 'dat'"}}, "a.b", "lua"},
        SearchCase{"DatBeforeBare", "?.lua", {{"a/b.dat", "return 'dat'"}, {"a/b", "return 'bare'"}}, "a.b", "dat"},
        SearchCase{"BareTemplateLast", "?.lua", {{"a/b", "return 'bare'"}}, "a.b", "bare"},
        SearchCase{"SuffixRemovedBeforeDotsTurn", "?", {{"x.lua", "return 'x'"}}, "x.lua", "x"},
        SearchCase{"LeadingDotSlashDropped", "./scripts/?.lua",
            {{"scripts/m.luac", "return 'compiled'"}, {"scripts/m.lua", "return 'source'"}}, "m", "compiled"},
        SearchCase{"EveryCandidateOfATemplateBeforeTheNext", "one/?.lua;two/?.lua",
            {{"one/m", "return 'one'"}, {"two/m.luac", "return 'two'"}}, "m", "one"},
        SearchCase{"FolderIsSkipped", "?.lua", {{"m.luac/", ""}, {"m.lua", "return 'file'"}}, "m", "file"},
        SearchCase{"EmptyFileEndsTheSearch", "one/?.lua;two/?.lua", {{"one/e.lua", ""}, {"two/e.lua", "return 'two'"}},
            "e", "error: module 'e' not found"},
        SearchCase{
            "CompileErrorJoinsTheReport", "?.lua", {{"bad.lua", "return +"}}, "bad", "error: [string \"bad.lua\"]:1:"},
        SearchCase{"NothingFound", "?.lua", {}, "absent", "error: module 'absent' not found"}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

TEST_F(LuaStackTest, SearcherRefusesANameThatIsNoString)
{
    // Index 2 is the engine's searcher, called directly with a table in place of the module name.
    EXPECT_NE(std::string::npos, Run("package.loaders[2]({})").find("bad argument #1"));
}

TEST_F(LuaStackTest, EncipheredChunksRunAndWrongOnesFailToLoad)
{
    UseKey();
    EXPECT_EQ("", Load(Encipher("x = 'deciphered'")));
    EXPECT_EQ("deciphered", Eval("x"));
    // With a key set, text without the sign still loads as plain Lua.
    EXPECT_EQ("", Load("x = 'plain'"));
    EXPECT_EQ("plain", Eval("x"));

    // A failed length check is a load error, never an empty chunk that runs.
    for (const std::string& broken : {Encipher("x = 'other'", "some other key"), std::string(sign) + "abcd",
             std::string(sign), Encipher("x = 1").substr(0, 8 + 8)})
        EXPECT_NE(std::string::npos, Load(broken).find("chunk: enciphered chunk fails its length check"));

    // Once the key is cleared, the signed text gets no special treatment.
    stack->cleanupXXTEAKeyAndSign();
    EXPECT_NE("", Load(Encipher("x = 'no key'"))); // compiled as it stands: not Lua
}

TEST_F(LuaStackTest, ByteOrderMarkIsSkippedInPlainAndDecipheredText)
{
    UseKey();
    // The three bytes before "x" are a UTF-8 byte order mark, which must not reach the compiler
    // either before or after deciphering.
    EXPECT_EQ("", Load("\xEF\xBB\xBFx = 1"));
    EXPECT_EQ("1", Eval("x"));
    EXPECT_EQ("", Load(Encipher("\xEF\xBB\xBFx = 2")));
    EXPECT_EQ("2", Eval("x"));
}

TEST_F(LuaStackTest, EncipheredModulesLoadThroughTheSearcher)
{
    UseKey();
    // The .luac candidate holds enciphered text, which the searcher deciphers with the key set
    // above.
    WriteFile("secret.luac", Encipher("return 'secret'"));
    ASSERT_EQ("", Run("package.path = '?.lua'"));
    EXPECT_EQ("secret", Eval("require('secret')"));
}

// A module that is found but does not load says why in its error's first
// words, on one line, instead of inside a report that it was not found.
struct BrokenModuleCase
{
    // The test's name and its printed form.
    const char* name;
    std::string file;    // the module's file, "m.luac"
    std::string content;
    std::string starts;  // the error's beginning
};

void PrintTo(const BrokenModuleCase& c, std::ostream* out)
{
    *out << c.name;
}

class BrokenModuleTest : public LuaStackTest, public ::testing::WithParamInterface<BrokenModuleCase>
{};

TEST_P(BrokenModuleTest, FailsWithItsCauseFirstOnOneLine)
{
    UseKey();
    WriteFile(GetParam().file, GetParam().content);
    ASSERT_EQ("", Run("package.path = '?.lua'"));
    const std::string error = Run("require('m')");
    // Position 0 means the message begins with the expected text, not merely contains it.
    EXPECT_EQ(0u, error.find(GetParam().starts)) << error;
    EXPECT_EQ(std::string::npos, error.find('\n')) << error;
    // The cause must not be wrapped in the searcher's report of candidates not found.
    EXPECT_EQ(std::string::npos, error.find("not found")) << error;
}

INSTANTIATE_TEST_SUITE_P(Modules, BrokenModuleTest,
    ::testing::Values(
        BrokenModuleCase{"enciphered_with_another_key", "m.luac", Encipher("return 'm'", "some other key"),
            "m.luac: enciphered chunk fails its length check (wrong key or damaged file)"},
        BrokenModuleCase{"enciphered_with_another_sign", "m.luac",
            "Otherway" + encipherChunk("return 'the module of another client'", makeXxteaKey(key)),
            "m.luac: chunk is no Lua text and lacks the sign (enciphered with another sign, or damaged file)"},
        BrokenModuleCase{"plain_text_that_does_not_compile", "m.lua", "return +", "[string \"m.lua\"]:1:"}),
    [](const ::testing::TestParamInfo<BrokenModuleCase>& info) { return std::string(info.param.name); });

TEST_F(LuaStackTest, ExecuteScriptFilePicksTheScriptOfThatName)
{
    WriteFile("entry.luac", "ran = 'luac'");
    WriteFile("entry.lua", "ran = 'lua'");
    WriteFile("other.dat", "ran = 'dat'");
    // Asked for entry.lua, the engine runs entry.luac, which shadows the .lua file.
    EXPECT_EQ(0, engine->executeScriptFile("entry.lua"));
    EXPECT_EQ("luac", Eval("ran"));
    // An absolute path to other.lua still resolves to other.dat, the only file of that name.
    EXPECT_EQ(0, engine->executeScriptFile((Folder() + "/other.lua").c_str()));
    EXPECT_EQ("dat", Eval("ran"));

    std::string captured;
    auto previous = os::SetDebugOutputSink([&](std::string_view text) { captured += text; });
    EXPECT_NE(0, engine->executeScriptFile("missing.lua"));
    WriteFile("failing.lua", "error('boom')");
    // executeScriptFile returns 0 even though the script raises, so only a load failure gives a
    // nonzero result; runScriptFile below tells these cases apart.
    EXPECT_EQ(0, engine->executeScriptFile("failing.lua"));
    // How far a script got, for a caller that must know.
    using Run = cocos2d::LuaStack::ScriptRun;
    WriteFile("broken.lua", "this is not Lua");
    // Run now names the ScriptRun enum through the alias above, hiding the fixture's Run method
    // for the rest of this test; a missing file and one that does not compile both give NotLoaded,
    // while a raised error gives Failed.
    EXPECT_EQ(Run::Ran, engine->getLuaStack()->runScriptFile("entry.lua"));
    EXPECT_EQ(Run::NotLoaded, engine->getLuaStack()->runScriptFile("missing.lua"));
    EXPECT_EQ(Run::NotLoaded, engine->getLuaStack()->runScriptFile("broken.lua"));
    EXPECT_EQ(Run::Failed, engine->getLuaStack()->runScriptFile("failing.lua"));
    os::SetDebugOutputSink(std::move(previous));
    EXPECT_NE(std::string::npos, captured.find("[LUA ERROR] can not get file data of missing.lua"));
    EXPECT_NE(std::string::npos, captured.find("boom"));

    // A name that would steer the terminal is shown escaped.
    captured.clear();
    previous = os::SetDebugOutputSink([&](std::string_view text) { captured += text; });
    EXPECT_EQ(Run::NotLoaded, engine->getLuaStack()->runScriptFile("missing\x1B]0;owned\x07\x1B[2J.lua"));
    os::SetDebugOutputSink(std::move(previous));
    // The expected log shows the control bytes written as \x and two uppercase hex digits, after
    // the function's name and with one trailing newline.
    EXPECT_EQ("cocos2d::LuaStack::executeScriptFile: [LUA ERROR] can not get file data of "
              "missing\\x1B]0;owned\\x07\\x1B[2J.lua\n",
        captured);
}

TEST_F(LuaStackTest, HandlersRunByIdUntilRemoved)
{
    ASSERT_EQ("", Run("function add(a, b) sum = a + b; return sum end"));
    lua_getglobal(L, "add");
    // Registers the function on top of the stack and returns a nonzero id for it; the function
    // value itself is then popped.
    int handler = toluafixRefFunction(L, -1);
    lua_pop(L, 1);
    ASSERT_NE(0, handler);
    stack->pushInt(2);
    stack->pushInt(3);
    // The two pushed ints become the arguments; the call returns the function's integer result, 2
    // + 3 = 5, and leaves the stack empty.
    EXPECT_EQ(5, stack->executeFunctionByHandler(handler, 2));
    EXPECT_EQ(0, lua_gettop(L));

    engine->removeScriptHandler(handler);
    stack->pushInt(1);
    // Once the handler is removed, the call returns 0 and still pops its pushed argument.
    EXPECT_EQ(0, stack->executeFunctionByHandler(handler, 1));
    EXPECT_EQ(0, lua_gettop(L));
    lua_pushnumber(L, 1);
    // A number is not a function, so no id is made and 0 comes back.
    EXPECT_EQ(0, toluafixRefFunction(L, -1));
    lua_pop(L, 1);
}
}
