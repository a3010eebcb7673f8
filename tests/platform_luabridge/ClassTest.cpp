/*
 * Tests how LuaBridge binds a native class into Lua: who owns an object, how methods check the
 * object they are called on, how properties read and write, how native exceptions surface and how
 * namespaces reopen. The fixture registers Counter and Other under N on a fresh state, and each
 * test drives them through Lua text. Counter::alive shows when an object has been destroyed.
 */
#include "LuaTestState.h"

#include "luabridge/LuaBridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace
{
struct Counter
{
    // Counts live Counter objects across all constructors. It is static, so the fixture zeroes it
    // before each test.
    static inline int alive = 0;

    Counter() { ++alive; }
    Counter(int start, std::string label) : value(start), name(std::move(label)) { ++alive; }
    // Copying is deleted and no move is declared, so alive changes only through the two
    // constructors and the destructor.
    Counter(const Counter&) = delete;
    ~Counter() { --alive; }

    int Value() const { return value; }
    void Add(int amount) { value += amount; }
    int Total() const { return value * 10; }
    // Total and SetTotal make the property total: value 4 reads as 40, and writing 90 stores 90 /
    // 10 = 9.
    void SetTotal(int total) { value = total / 10; }
    void Fail() { throw std::runtime_error("counter broke"); }
    static int Twice(int x) { return 2 * x; }

    int value = 0;
    std::string name;
};

struct Other
{};

// Answers with the number of values on the stack, the object itself included, so c:Count(1, 2)
// gives 3.
int CountArguments(lua_State* L)
{
    lua_pushinteger(L, lua_gettop(L));
    return 1;
}

class ClassTest : public ::testing::Test
{
protected:
    ClassTest()
    {
        Counter::alive = 0;
        // The false after name makes it read-only, and readTotal has only a getter, so writes to
        // either fail with no writable member; total pairs a getter with a setter. Other exists so
        // that a method can be handed an object of another class.
        luabridge::getGlobalNamespace(lua.L)
            .beginNamespace("N")
            .beginClass<Counter>("Counter")
            .addConstructor<void (*)(int, std::string)>()
            .addFunction("Value", &Counter::Value)
            .addFunction("Add", &Counter::Add)
            .addFunction("Fail", &Counter::Fail)
            .addCFunction("Count", &CountArguments)
            .addStaticFunction("Twice", &Counter::Twice)
            .addProperty("value", &Counter::value)
            .addProperty("name", &Counter::name, false)
            .addProperty("total", &Counter::Total, &Counter::SetTotal)
            .addProperty("readTotal", &Counter::Total)
            .endClass()
            .beginClass<Other>("Other")
            .addConstructor<void (*)()>()
            .endClass()
            .endNamespace();
    }

    LuaTestState lua;
};

TEST_F(ClassTest, ConstructedObjectsBelongToLuaAndAreCollected)
{
    ASSERT_EQ("", lua.Run("c = N.Counter(3, 'x'); c:Add(4)"));
    EXPECT_EQ(1, Counter::alive);
    EXPECT_EQ("7", lua.Eval("c:Value()"));
    // Collection runs twice before alive is checked, and dropping c must have destroyed the object
    // Lua made.
    ASSERT_EQ("", lua.Run("c = nil; collectgarbage(); collectgarbage()"));
    EXPECT_EQ(0, Counter::alive);
}

TEST_F(ClassTest, RawPointersAreNotOwnedAndNullIsNil)
{
    Counter native(1, "native");
    luabridge::getGlobalNamespace(lua.L)
        .beginNamespace("N")
        .addFunction("Native", [&native] { return &native; })
        .addFunction("Null", []() -> Counter* { return nullptr; })
        .endNamespace();
    // Lua gets a raw pointer: Add reaches the native Counter (1 + 5 = 6), but collecting Lua's
    // value leaves it alive.
    ASSERT_EQ("", lua.Run("local c = N.Native(); c:Add(5); c = nil; collectgarbage(); collectgarbage()"));
    EXPECT_EQ(6, native.value);
    EXPECT_EQ(1, Counter::alive);
    EXPECT_EQ("nil", lua.Eval("N.Null()"));
}

TEST_F(ClassTest, SharedPointersHoldOneReferenceWhileLuaKeepsTheValue)
{
    auto shared = std::make_shared<Counter>(2, "shared");
    std::shared_ptr<Counter> kept;
    luabridge::getGlobalNamespace(lua.L)
        .beginNamespace("N")
        .addFunction("Shared", [&shared] { return shared; })
        .addFunction("Keep", [&kept](std::shared_ptr<Counter> counter) { kept = std::move(counter); })
        .endNamespace();

    ASSERT_EQ("", lua.Run("s = N.Shared()"));
    // While s holds the value, Lua keeps one strong reference of its own, so use_count is 2.
    EXPECT_EQ(2, shared.use_count());
    ASSERT_EQ("", lua.Run("s = nil; collectgarbage(); collectgarbage()"));
    EXPECT_EQ(1, shared.use_count());

    // An object made by Lua and handed to native code outlives Lua's value.
    ASSERT_EQ("", lua.Run("N.Keep(N.Counter(9, 'made')); collectgarbage(); collectgarbage()"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(9, kept->value);
    // alive counts shared plus the Lua-made Counter that kept now holds.
    EXPECT_EQ(2, Counter::alive);
    kept.reset();
    EXPECT_EQ(1, Counter::alive);
}

TEST_F(ClassTest, MethodsRefuseObjectsOfAnotherClass)
{
    // A dot call passes o as self, so the error names both the class expected and the one given.
    std::string error = lua.Run("local c = N.Counter(1, ''); local o = N.Other(); c.Value(o)");
    EXPECT_NE(std::string::npos, error.find("N.Counter expected, got N.Other")) << error;
    error = lua.Run("local c = N.Counter(1, ''); c.Add()");
    EXPECT_NE(std::string::npos, error.find("N.Counter expected, got no value")) << error;
    error = lua.Run("local c = N.Counter(1, ''); c.Count({})");
    EXPECT_NE(std::string::npos, error.find("N.Counter expected, got table")) << error;
}

TEST_F(ClassTest, MembersStaticFunctionsAndCFunctions)
{
    ASSERT_EQ("", lua.Run("c = N.Counter(4, 'four')"));
    EXPECT_EQ("8", lua.Eval("N.Counter.Twice(4)"));
    EXPECT_EQ("3", lua.Eval("c:Count(1, 2)"));
    EXPECT_EQ("4", lua.Eval("c.value"));
    EXPECT_EQ("four", lua.Eval("c.name"));
    EXPECT_EQ("40", lua.Eval("c.total"));
    EXPECT_EQ("40", lua.Eval("c.readTotal"));
    EXPECT_EQ("nil", lua.Eval("c.missing"));

    ASSERT_EQ("", lua.Run("c.value = 6"));
    EXPECT_EQ("6", lua.Eval("c:Value()"));
    ASSERT_EQ("", lua.Run("c.total = 90"));
    EXPECT_EQ("9", lua.Eval("c.value"));

    EXPECT_NE(std::string::npos, lua.Run("c.name = 'x'").find("no writable member 'name'"));
    EXPECT_NE(std::string::npos, lua.Run("c.readTotal = 1").find("no writable member 'readTotal'"));
    EXPECT_NE(std::string::npos, lua.Run("c.missing = 1").find("no writable member 'missing'"));
    EXPECT_NE(std::string::npos, lua.Run("c.value = 'x'").find("number expected, got string"));
    // The metatable is hidden from scripts, so getmetatable returns false.
    EXPECT_EQ("false", lua.Eval("getmetatable(c)"));
}

TEST_F(ClassTest, NativeExceptionsBecomeLuaErrors)
{
    // The exception's text becomes the whole Lua error, and the temporary Counter is still
    // collected afterwards.
    EXPECT_EQ("counter broke", lua.Run("N.Counter(1, ''):Fail()"));
    ASSERT_EQ("", lua.Run("collectgarbage(); collectgarbage()"));
    EXPECT_EQ(0, Counter::alive);
}

TEST_F(ClassTest, NamespacesAndClassesReopen)
{
    ASSERT_EQ("", lua.Run("c = N.Counter(5, '')"));
    // Reopening keeps earlier members such as Twice, and c, made before the reopening, gets Total
    // as 5 * 10 = 50.
    luabridge::getGlobalNamespace(lua.L)
        .beginNamespace("N")
        .addFunction("Later", [] { return 1; })
        .beginClass<Counter>("Counter")
        .addFunction("Total", &Counter::Total)
        .endClass()
        .beginNamespace("Inner")
        .addFunction("Deep", [] { return 2; })
        .endNamespace()
        .endNamespace();
    EXPECT_EQ("8", lua.Eval("N.Counter.Twice(4)"));
    EXPECT_EQ("1", lua.Eval("N.Later()"));
    EXPECT_EQ("2", lua.Eval("N.Inner.Deep()"));
    // an object made before the reopening sees the new method
    EXPECT_EQ("50", lua.Eval("c:Total()"));
}
}
