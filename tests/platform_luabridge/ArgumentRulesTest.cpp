#include "LuaTestState.h"

#include "luabridge/LuaBridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
struct Widget
{};

struct Gadget
{};

Widget g_widget;

struct ArgumentCase
{
    const char* expression;
    const char* expected; // tostring() of the result, or "error: " and a part of the message
};

void PrintTo(const ArgumentCase& c, std::ostream* out)
{
    *out << c.expression;
}

class ArgumentRulesTest : public ::testing::TestWithParam<ArgumentCase>
{
protected:
    ArgumentRulesTest()
    {
        luabridge::getGlobalNamespace(lua.L)
            .beginNamespace("T")
            .addFunction("int", [](int value) { return value; })
            .addFunction("uint", [](unsigned value) { return value; })
            .addFunction("double", [](double value) { return value; })
            .addFunction("str", [](const std::string& text) { return "[" + text + "]"; })
            .addFunction("len", [](const std::string& text) { return static_cast<int>(text.size()); })
            .addFunction("cstr", [](const char* text) { return std::string(text); })
            .addFunction("bool", [](bool value) { return value; })
            .addFunction("ptr", [](Widget* widget) { return widget ? std::string("widget") : std::string("null"); })
            .addFunction("ref", [](Widget&) { return std::string("widget"); })
            .addFunction("shared", [](std::shared_ptr<Widget> widget) { return widget ? "shared" : "empty"; })
            .addFunction("two", [](int a, const std::string& b) { return std::to_string(a) + b; })
            .addFunction("raw", [] { return &g_widget; })
            .beginClass<Widget>("Widget")
            .addConstructor<void (*)()>()
            .endClass()
            .beginClass<Gadget>("Gadget")
            .addConstructor<void (*)()>()
            .endClass()
            .endNamespace();
    }

    LuaTestState lua;
};

TEST_P(ArgumentRulesTest, ConvertsOrRaisesArgumentError)
{
    const ArgumentCase& c = GetParam();
    std::string result = lua.Eval(c.expression);
    std::string expected = c.expected;
    if (expected.rfind("error: ", 0) == 0)
        EXPECT_NE(std::string::npos, result.find(expected.substr(7))) << result;
    else
        EXPECT_EQ(expected, result);
}

INSTANTIATE_TEST_SUITE_P(Rules, ArgumentRulesTest,
    ::testing::Values(
        // integers need numbers; fractions are truncated toward zero
        ArgumentCase{"T.int(7)", "7"}, ArgumentCase{"T.int(7.9)", "7"}, ArgumentCase{"T.int(-7.9)", "-7"},
        ArgumentCase{"T.int('7')", "error: bad argument #1 to 'int' (number expected, got string)"},
        ArgumentCase{"T.int(true)", "error: bad argument #1 to 'int' (number expected, got boolean)"},
        ArgumentCase{"T.int()", "error: bad argument #1 to 'int' (number expected, got no value)"},
        ArgumentCase{"T.int(1/0)", "error: bad argument #1 to 'int' (number has no integer representation)"},
        ArgumentCase{"T.int(0/0)", "error: number has no integer representation"},
        ArgumentCase{"T.uint(4000000000)", "4000000000"}, ArgumentCase{"T.double(2.5)", "2.5"},
        ArgumentCase{"T.double('2.5')", "error: number expected, got string"},
        // texts take strings and numbers, embedded zero bytes included
        ArgumentCase{"T.str('abc')", "[abc]"}, ArgumentCase{"T.str(12)", "[12]"}, ArgumentCase{"T.len('a\\0b')", "3"},
        ArgumentCase{"T.cstr(3.5)", "3.5"},
        ArgumentCase{"T.str({})", "error: bad argument #1 to 'str' (string expected, got table)"},
        ArgumentCase{"T.str(nil)", "error: string expected, got nil"},
        // booleans follow Lua truth
        ArgumentCase{"T.bool(true)", "true"}, ArgumentCase{"T.bool(false)", "false"},
        ArgumentCase{"T.bool(nil)", "false"}, ArgumentCase{"T.bool()", "false"}, ArgumentCase{"T.bool(0)", "true"},
        ArgumentCase{"T.bool('')", "true"},
        // objects: nil is a null pointer; another class or a plain value is refused
        ArgumentCase{"T.ptr(T.Widget())", "widget"}, ArgumentCase{"T.ptr(nil)", "null"},
        ArgumentCase{"T.ptr(T.Gadget())", "error: bad argument #1 to 'ptr' (T.Widget expected, got T.Gadget)"},
        ArgumentCase{"T.ptr(5)", "error: T.Widget expected, got number"},
        ArgumentCase{"T.ptr(io.stdout)", "error: T.Widget expected, got userdata"},
        ArgumentCase{"T.ref(T.Widget())", "widget"}, ArgumentCase{"T.ref(nil)", "error: T.Widget expected, got nil"},
        ArgumentCase{"T.shared(T.Widget())", "shared"}, ArgumentCase{"T.shared(nil)", "empty"},
        ArgumentCase{"T.shared(T.raw())", "error: bad argument #1 to 'shared' (object is not shared)"},
        // several arguments: the first wrong one is reported with its position
        ArgumentCase{"T.two(1, 'x')", "1x"}, ArgumentCase{"T.two(1, {})", "error: bad argument #2 to 'two'"},
        ArgumentCase{"T.two('a', {})", "error: bad argument #1 to 'two'"}));
}
