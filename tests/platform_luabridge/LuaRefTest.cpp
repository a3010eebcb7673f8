/*
 * Tests luabridge::LuaRef, a C++ handle on one Lua value: its type checks, lenient casts, table
 * access, protected calls and how long the referenced value lives. Each test reads globals set by
 * Lua text through the fixture's Global helper. Failed lookups and calls must throw LuaException
 * and leave the Lua stack as high as before. Handles must stay usable after their coroutine ends
 * and must stay inert after their state closes.
 */
#include "LuaTestState.h"

#include "luabridge/LuaBridge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{
using luabridge::LuaException;
using luabridge::LuaRef;

struct Thing
{
    int id = 0;
};

class LuaRefTest : public ::testing::Test
{
protected:
    // A handle on the named global, which is nil when the global is unset.
    LuaRef Global(const char* name) { return luabridge::getGlobal(lua.L, name); }

    LuaTestState lua;
};

TEST_F(LuaRefTest, TypeTests)
{
    // io.stdout supplies a userdata without any class being registered.
    ASSERT_EQ("", lua.Run("n = 1.5; s = 'x'; t = {}; f = print; b = false; u = io.stdout"));
    EXPECT_TRUE(Global("n").isNumber());
    EXPECT_TRUE(Global("s").isString());
    EXPECT_TRUE(Global("t").isTable());
    EXPECT_TRUE(Global("f").isFunction());
    EXPECT_TRUE(Global("b").isBool());
    EXPECT_TRUE(Global("u").isUserdata());
    EXPECT_TRUE(Global("nothing").isNil());
    EXPECT_TRUE(LuaRef().isNil());
    EXPECT_TRUE(LuaRef(lua.L).isNil());
    EXPECT_EQ(LUA_TSTRING, Global("s").type());
}

TEST_F(LuaRefTest, CastsAreLenient)
{
    Thing thing{7};
    luabridge::getGlobalNamespace(lua.L).beginClass<Thing>("Thing").endClass();
    luabridge::setGlobal(lua.L, &thing, "thing");
    ASSERT_EQ("", lua.Run("i = 42.9; s = 'text'; z = 'a\\0b'"));

    // A number casts to int by truncation (42.9 to 42) and to text as Lua prints it. A non-numeric
    // string casts to 0, nil casts to an empty string, and bool follows Lua's truth rules.
    EXPECT_EQ(42, Global("i").cast<int>());
    EXPECT_DOUBLE_EQ(42.9, Global("i").cast<double>());
    EXPECT_EQ("42.9", Global("i").cast<std::string>());
    // The embedded zero byte is kept, giving three bytes rather than one.
    EXPECT_EQ(std::string("a\0b", 3), Global("z").cast<std::string>());
    EXPECT_EQ(0, Global("s").cast<int>());
    EXPECT_EQ("", Global("nothing").cast<std::string>());
    EXPECT_TRUE(Global("s").cast<bool>());
    EXPECT_FALSE(Global("nothing").cast<bool>());
    EXPECT_EQ(&thing, Global("thing").cast<Thing*>());
    EXPECT_EQ(7, Global("thing").cast<Thing&>().id);
    // A value of the wrong kind casts to a null pointer, but a cast to a reference throws instead.
    EXPECT_EQ(nullptr, Global("s").cast<Thing*>());
    EXPECT_THROW(Global("s").cast<Thing&>(), LuaException);
}

TEST_F(LuaRefTest, TablesIndexLengthAndGlobals)
{
    LuaRef table = LuaRef::newTable(lua.L);
    table.set(1, "one");
    table.set(2, 2);
    table.set("name", std::string("n"));
    // length counts only the array part, so the name key is not counted; a string gives its byte
    // count and a number gives 0.
    EXPECT_EQ(2, table.length());
    EXPECT_EQ("one", table[1].cast<std::string>());
    EXPECT_EQ("n", table["name"].cast<std::string>());
    EXPECT_TRUE(table["absent"].isNil());
    luabridge::setGlobal(lua.L, table, "t");
    EXPECT_EQ("one n", lua.Eval("t[1] .. ' ' .. t.name"));
    EXPECT_EQ(5, LuaRef(lua.L, std::string("hello")).length());
    EXPECT_EQ(0, LuaRef(lua.L, 3).length());
}

TEST_F(LuaRefTest, IndexingHonoursMetatablesAndFailsCleanlyOnNil)
{
    // Script classes keep their methods behind __index.
    ASSERT_EQ("", lua.Run("Base = {Greet = function(self) return 'hi ' .. self.name end}\n"
                          "obj = setmetatable({name = 'x'}, {__index = Base})"));
    LuaRef object = Global("obj");
    // Greet is found through __index, and self has to be passed explicitly.
    EXPECT_EQ("hi x", object["Greet"](object).cast<std::string>());

    ASSERT_EQ("", lua.Run("strict = setmetatable({}, {__index = function(t, k) error('no field ' .. k) end})"));
    // The stack height is saved so the test can confirm that throwing lookups leave nothing
    // behind.
    int top = lua_gettop(lua.L);
    try
    {
        Global("strict")["x"];
        FAIL() << "no exception";
    }
    catch (const LuaException& error)
    {
        EXPECT_NE(std::string::npos, std::string(error.what()).find("no field x"));
    }
    EXPECT_THROW(Global("nothing")["x"], LuaException);
    EXPECT_EQ(top, lua_gettop(lua.L));
}

TEST_F(LuaRefTest, CallsRunProtectedAndThrowLuaException)
{
    ASSERT_EQ("", lua.Run("function join(a, b, c) return a .. '|' .. tostring(b) .. '|' .. tostring(c) end\n"
                          "function fail(x) error('bad ' .. x) end\n"
                          "function failNil() error() end\n"
                          "function failTable() error({}) end\n"
                          "function two() return 1, 2 end"));
    int top = lua_gettop(lua.L);
    EXPECT_EQ("a|1.5|true", Global("join")("a", 1.5, true).cast<std::string>());
    // Only the first of several results is kept.
    EXPECT_EQ(1, Global("two")().cast<int>());

    struct Case
    {
        const char* function;
        const char* message;
    };
    // error() with nil or with a table carries no text, so the exception reads missing error.
    // Calling an unset global reports Lua's own message.
    for (const Case& c : {Case{"fail", "bad it"}, Case{"failNil", "missing error"}, Case{"failTable", "missing error"},
             Case{"nothing", "attempt to call a nil value"}})
    {
        try
        {
            Global(c.function)("it");
            ADD_FAILURE() << c.function << ": no exception";
        }
        catch (const LuaException& error)
        {
            EXPECT_NE(std::string::npos, std::string(error.what()).find(c.message)) << error.what();
        }
    }
    EXPECT_THROW(LuaRef()(), LuaException);
    EXPECT_EQ(top, lua_gettop(lua.L));
}

TEST_F(LuaRefTest, EveryCopyHoldsItsOwnReference)
{
    // watch holds its value weakly, so the table survives collection only while some LuaRef still
    // refers to it.
    ASSERT_EQ("", lua.Run("watch = setmetatable({}, {__mode = 'v'}); watch[1] = {}"));
    std::optional<LuaRef> first = Global("watch")[1];
    ASSERT_EQ("", lua.Run("watch[1] = watch[1]")); // no other strong reference remains
    // second is a copy; if it shared first's reference, resetting first would let the table be
    // collected.
    std::optional<LuaRef> second = *first;
    first.reset();
    ASSERT_EQ("", lua.Run("collectgarbage(); collectgarbage()"));
    EXPECT_EQ("table", lua.Eval("type(watch[1])"));
    second.reset();
    ASSERT_EQ("", lua.Run("collectgarbage(); collectgarbage()"));
    EXPECT_EQ("nil", lua.Eval("watch[1]"));
}

TEST_F(LuaRefTest, ReferencesMadeInsideACoroutineOutliveIt)
{
    std::optional<LuaRef> kept;
    // Keep runs inside the coroutine, so value is made on the coroutine's thread, and the table
    // must survive once the coroutine itself is collected.
    luabridge::getGlobalNamespace(lua.L).addFunction("Keep", [&kept](LuaRef value) { kept = value; });
    ASSERT_EQ("", lua.Run("local co = coroutine.create(function() Keep({answer = 42}) end)\n"
                          "coroutine.resume(co); co = nil; collectgarbage(); collectgarbage()"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(42, (*kept)["answer"].cast<int>());
    LuaRef copy = *kept;
    EXPECT_TRUE(copy.isTable());
}

TEST_F(LuaRefTest, ReferencesNeverTouchAClosedState)
{
    ASSERT_EQ("", lua.Run("function f() return 1 end"));
    LuaRef function = Global("f");
    LuaRef table = LuaRef::newTable(lua.L);
    // After Close, every handle reports no state, reads as nil or empty, throws when called and
    // copies as nil, all without touching the freed state.
    lua.Close();
    EXPECT_EQ(nullptr, function.state());
    EXPECT_TRUE(function.isNil());
    EXPECT_EQ(0, table.length());
    EXPECT_THROW(function(), LuaException);
    LuaRef copy = table;
    EXPECT_TRUE(copy.isNil());
    // the destructors run here without the state
}
}
