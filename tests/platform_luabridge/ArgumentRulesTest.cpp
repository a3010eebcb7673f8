/*
 * Tests how LuaBridge turns Lua arguments into the C++ parameters of functions registered under
 * the table T, evaluating one Lua expression per case. The result is tostring() of the call or the
 * error message, and an expected text beginning with "error: " is matched as a fragment, so some
 * cases pin the whole message and others only its key part.
 */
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

// Returned by T.raw as a plain pointer that no shared_ptr owns, so T.shared must refuse it.
Widget g_widget;

struct ArgumentCase
{
    const char* name;
    const char* expression;
    const char* expected; // tostring() of the result, or "error: " and a part of the message
};

// Prints the case by its expression, which is more telling than its name when a case fails.
void PrintTo(const ArgumentCase& c, std::ostream* out)
{
    *out << c.expression;
}

class ArgumentRulesTest : public ::testing::TestWithParam<ArgumentCase>
{
protected:
    ArgumentRulesTest()
    {
        // Each function returns its argument, or a text derived from it, so tostring() of the
        // result shows what the conversion produced.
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
    // "error: " has 7 characters; substr(7) is the fragment that must occur in the message.
    if (expected.rfind("error: ", 0) == 0)
        EXPECT_NE(std::string::npos, result.find(expected.substr(7))) << result;
    else
        EXPECT_EQ(expected, result);
}

INSTANTIATE_TEST_SUITE_P(Rules, ArgumentRulesTest,
    ::testing::Values(
        // integers need numbers; fractions are truncated toward zero
        ArgumentCase{"int_from_integer", "T.int(7)", "7"}, ArgumentCase{"int_truncates_fraction", "T.int(7.9)", "7"},
        ArgumentCase{"int_truncates_negative_fraction", "T.int(-7.9)", "-7"},
        ArgumentCase{"int_refuses_text", "T.int('7')", "error: bad argument #1 to 'int' (number expected, got string)"},
        ArgumentCase{
            "int_refuses_boolean", "T.int(true)", "error: bad argument #1 to 'int' (number expected, got boolean)"},
        ArgumentCase{
            "int_refuses_no_value", "T.int()", "error: bad argument #1 to 'int' (number expected, got no value)"},
        ArgumentCase{"int_refuses_infinity", "T.int(1/0)",
            "error: bad argument #1 to 'int' (number has no integer representation)"},
        ArgumentCase{"int_refuses_nan", "T.int(0/0)", "error: number has no integer representation"},
        ArgumentCase{"uint_above_int_max", "T.uint(4000000000)", "4000000000"},
        ArgumentCase{"double_from_number", "T.double(2.5)", "2.5"},
        ArgumentCase{"double_refuses_text", "T.double('2.5')", "error: number expected, got string"},
        // texts take strings and numbers, embedded zero bytes included
        ArgumentCase{"str_from_text", "T.str('abc')", "[abc]"}, ArgumentCase{"str_from_number", "T.str(12)", "[12]"},
        ArgumentCase{"str_keeps_zero_byte", "T.len('a\\0b')", "3"},
        ArgumentCase{"cstr_from_number", "T.cstr(3.5)", "3.5"},
        ArgumentCase{"str_refuses_table", "T.str({})", "error: bad argument #1 to 'str' (string expected, got table)"},
        ArgumentCase{"str_refuses_nil", "T.str(nil)", "error: string expected, got nil"},
        // booleans follow Lua truth
        ArgumentCase{"bool_true", "T.bool(true)", "true"}, ArgumentCase{"bool_false", "T.bool(false)", "false"},
        ArgumentCase{"bool_nil_is_false", "T.bool(nil)", "false"},
        ArgumentCase{"bool_no_value_is_false", "T.bool()", "false"},
        ArgumentCase{"bool_zero_is_true", "T.bool(0)", "true"},
        ArgumentCase{"bool_empty_text_is_true", "T.bool('')", "true"},
        // objects: nil is a null pointer; another class or a plain value is refused
        ArgumentCase{"ptr_from_object", "T.ptr(T.Widget())", "widget"},
        ArgumentCase{"ptr_nil_is_null", "T.ptr(nil)", "null"},
        ArgumentCase{"ptr_refuses_other_class", "T.ptr(T.Gadget())",
            "error: bad argument #1 to 'ptr' (T.Widget expected, got T.Gadget)"},
        ArgumentCase{"ptr_refuses_number", "T.ptr(5)", "error: T.Widget expected, got number"},
        ArgumentCase{"ptr_refuses_foreign_userdata", "T.ptr(io.stdout)", "error: T.Widget expected, got userdata"},
        ArgumentCase{"ref_from_object", "T.ref(T.Widget())", "widget"},
        ArgumentCase{"ref_refuses_nil", "T.ref(nil)", "error: T.Widget expected, got nil"},
        ArgumentCase{"shared_from_object", "T.shared(T.Widget())", "shared"},
        ArgumentCase{"shared_nil_is_empty", "T.shared(nil)", "empty"},
        ArgumentCase{"shared_refuses_unshared_object", "T.shared(T.raw())",
            "error: bad argument #1 to 'shared' (object is not shared)"},
        // several arguments: the first wrong one is reported with its position
        ArgumentCase{"two_arguments", "T.two(1, 'x')", "1x"},
        ArgumentCase{"two_second_wrong", "T.two(1, {})", "error: bad argument #2 to 'two'"},
        ArgumentCase{"two_first_wrong_is_reported", "T.two('a', {})", "error: bad argument #1 to 'two'"}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });
}
