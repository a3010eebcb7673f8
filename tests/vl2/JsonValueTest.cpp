#include "Vl2/JsonValue.h"

#include <json/value.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using Vl2::JsonValue;

JsonValue Parsed(const std::string& text)
{
    JsonValue value;
    const JsonValue::ParseResult result = value.Parse(text);
    EXPECT_TRUE(result.succeeded) << text << ": " << result.errors;
    return value;
}

// What each reader makes of the member "a" holding one JSON text. An empty
// optional: the reader returns false.
struct ReaderCase
{
    const char* name;
    const char* member;
    std::optional<std::int32_t> asInt;
    std::optional<std::uint32_t> asUint;
    std::optional<double> asDouble;
    std::optional<std::string> asString;
    std::optional<std::size_t> arraySize;
};

void PrintTo(const ReaderCase& c, std::ostream* os)
{
    *os << c.name << ": " << c.member;
}

class JsonValueReaderTest : public testing::TestWithParam<ReaderCase>
{};

TEST_P(JsonValueReaderTest, ReadsTheMemberByTheConversionRules)
{
    const ReaderCase& c = GetParam();
    const JsonValue object = Parsed(std::string("{\"a\": ") + c.member + "}");

    // sentinels show that a failed read leaves the out parameter alone
    std::int32_t i = 77;
    EXPECT_EQ(c.asInt.has_value(), object.TryGetInt("a", i));
    EXPECT_EQ(c.asInt.value_or(77), i);

    std::uint32_t u = 77;
    EXPECT_EQ(c.asUint.has_value(), object.TryGetUint("a", u));
    EXPECT_EQ(c.asUint.value_or(77), u);

    double d = 77.0;
    EXPECT_EQ(c.asDouble.has_value(), object.TryGetDouble("a", d));
    EXPECT_DOUBLE_EQ(c.asDouble.value_or(77.0), d);

    std::string s = "untouched";
    EXPECT_EQ(c.asString.has_value(), object.TryGetString("a", s));
    EXPECT_EQ(c.asString.value_or("untouched"), s);

    std::vector<JsonValue> elements(3);
    EXPECT_EQ(c.arraySize.has_value(), object.TryGetArray("a", elements));
    EXPECT_EQ(c.arraySize.value_or(3), elements.size());

    // the keyless text reader follows the same rule as the keyed one
    JsonValue member;
    ASSERT_TRUE(object.TryGetObject("a", member));
    std::string own = "untouched";
    EXPECT_EQ(c.asString.has_value(), member.TryGetString(own));
    EXPECT_EQ(c.asString.value_or("untouched"), own);
}

// Rows marked "jsoncpp 1.9.5" are where this library version differs from the
// earlier one the SDK was first written against; the results are pinned here.
INSTANTIATE_TEST_SUITE_P(JsonValue, JsonValueReaderTest,
    testing::Values(
        // null reads as zero, an empty text and an empty array
        ReaderCase{"null", "null", 0, 0u, 0.0, "", 0}, ReaderCase{"true", "true", 1, 1u, 1.0, "true", std::nullopt},
        ReaderCase{"false", "false", 0, 0u, 0.0, "false", std::nullopt},
        // jsoncpp 1.9.5 gives a number's text; the earlier library threw
        // "Type is not convertible to string" after passing the text test
        ReaderCase{"small_integer", "5", 5, 5u, 5.0, "5", std::nullopt},
        ReaderCase{"minus_one", "-1", -1, std::nullopt, -1.0, "-1", std::nullopt},
        ReaderCase{"int_max", "2147483647", 2147483647, 2147483647u, 2147483647.0, "2147483647", std::nullopt},
        ReaderCase{
            "int_max_plus_one", "2147483648", std::nullopt, 2147483648u, 2147483648.0, "2147483648", std::nullopt},
        ReaderCase{"int_min", "-2147483648", -2147483648, std::nullopt, -2147483648.0, "-2147483648", std::nullopt},
        ReaderCase{"uint_max", "4294967295", std::nullopt, 4294967295u, 4294967295.0, "4294967295", std::nullopt},
        // jsoncpp 1.9.5 keeps integers beyond 32 bits as 64-bit integers
        // (earlier: reals); either way both 32-bit readers refuse them
        ReaderCase{
            "uint_max_plus_one", "4294967296", std::nullopt, std::nullopt, 4294967296.0, "4294967296", std::nullopt},
        ReaderCase{
            "int_min_minus_one", "-2147483649", std::nullopt, std::nullopt, -2147483649.0, "-2147483649", std::nullopt},
        // reals are cut to their integer part when they are in range;
        // jsoncpp 1.9.5 writes reals with 17 significant digits
        ReaderCase{"real", "2.7", 2, 2u, 2.7, "2.7000000000000002", std::nullopt},
        ReaderCase{"negative_real", "-2.7", -2, std::nullopt, -2.7, "-2.7000000000000002", std::nullopt},
        ReaderCase{"real_above_int_max", "2147483647.5", std::nullopt, 2147483647u, 2147483647.5, "2147483647.5",
            std::nullopt},
        ReaderCase{"int_min_as_real", "-2147483648.0", -2147483648, std::nullopt, -2147483648.0, "-2147483648.0",
            std::nullopt},
        ReaderCase{
            "uint_max_as_real", "4294967295.0", std::nullopt, 4294967295u, 4294967295.0, "4294967295.0", std::nullopt},
        ReaderCase{"real_above_uint_max", "4294967295.5", std::nullopt, std::nullopt, 4294967295.5, "4294967295.5",
            std::nullopt},
        ReaderCase{"text_of_a_number", "\"5\"", std::nullopt, std::nullopt, std::nullopt, "5", std::nullopt},
        ReaderCase{"empty_text", "\"\"", std::nullopt, std::nullopt, std::nullopt, "", std::nullopt},
        ReaderCase{"array", "[1, 2]", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 2},
        ReaderCase{"empty_array", "[]", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
        ReaderCase{"object", "{\"b\": 1}", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

TEST(JsonValueTest, MissingKeysAndNonObjectsFailEveryReader)
{
    const std::vector<std::string> texts = {"{\"a\": 5}", "null", "5", "\"a\"", "[{\"b\": 1}]", "true"};
    for (const std::string& text : texts)
    {
        SCOPED_TRACE(text);
        const JsonValue value = Parsed(text);
        std::int32_t i = 7;
        std::uint32_t u = 7;
        double d = 7.0;
        std::string s = "x";
        JsonValue object = JsonValue::CreateInt(9);
        std::vector<JsonValue> array(1);
        EXPECT_FALSE(value.TryGetInt("b", i));
        EXPECT_FALSE(value.TryGetUint("b", u));
        EXPECT_FALSE(value.TryGetDouble("b", d));
        EXPECT_FALSE(value.TryGetString("b", s));
        EXPECT_FALSE(value.TryGetObject("b", object));
        EXPECT_FALSE(value.TryGetArray("b", array));
        EXPECT_EQ(7, i);
        EXPECT_EQ(7u, u);
        EXPECT_EQ("x", s);
        EXPECT_EQ(9, object.GetValue().asInt());
        EXPECT_EQ(1u, array.size());
    }
}

TEST(JsonValueTest, NullPassesNoMemberTestAlthoughItCountsAsAnObject)
{
    // jsoncpp 1.9.5 no longer calls null an object; the member test failed
    // for null before as well, so the readers answer the same.
    EXPECT_FALSE(Json::Value().isObject());
    EXPECT_FALSE(Json::Value().isMember("a"));
    std::int32_t i = 3;
    EXPECT_FALSE(JsonValue().TryGetInt("a", i));
}

TEST(JsonValueTest, HandlesFromReadersAndFactoriesHoldCopies)
{
    const JsonValue source = Parsed("{\"a\": {\"n\": 1}, \"list\": [10, 20]}");

    JsonValue member;
    ASSERT_TRUE(source.TryGetObject("a", member));
    member.GetValue()["n"] = 2;
    std::vector<JsonValue> elements;
    ASSERT_TRUE(source.TryGetArray("list", elements));
    ASSERT_EQ(2u, elements.size());
    EXPECT_EQ(10, elements[0].GetValue().asInt());
    EXPECT_EQ(20, elements[1].GetValue().asInt());
    elements[0].GetValue() = 11;

    JsonValue list;
    ASSERT_TRUE(source.TryGetObject("list", list));
    JsonValue element = list.GetElement(1);
    element.GetValue() = 21;

    EXPECT_EQ("{\"a\":{\"n\":1},\"list\":[10,20]}\n", source.ToString());

    // a copied handle shares its value
    JsonValue shared = member;
    shared.GetValue()["n"] = 3;
    EXPECT_EQ(3, member.GetValue()["n"].asInt());
}

TEST(JsonValueTest, FactoriesMakeTheirKinds)
{
    EXPECT_EQ("null\n", JsonValue().ToString());
    EXPECT_EQ("{}\n", JsonValue::CreateObject().ToString());
    EXPECT_EQ("[]\n", JsonValue::CreateArray().ToString());
    EXPECT_EQ("-5\n", JsonValue::CreateInt(-5).ToString());
    EXPECT_EQ("4294967295\n", JsonValue::CreateUint(4294967295u).ToString());
    EXPECT_TRUE(JsonValue::CreateUint(1).GetValue().isUInt());
}

TEST(JsonValueTest, GetElementFailsAsTheLibraryDoesOnNonArrays)
{
    EXPECT_THROW(JsonValue::CreateObject().GetElement(0), Json::LogicError);
    EXPECT_THROW(Parsed("[1]").GetElement(-1), Json::LogicError);
    // past the end, or on null: a null element
    EXPECT_TRUE(Parsed("[1]").GetElement(5).GetValue().isNull());
    EXPECT_TRUE(JsonValue().GetElement(0).GetValue().isNull());
}

TEST(JsonValueTest, ToStringWritesTheCompactFormAndALineFeed)
{
    JsonValue object = JsonValue::CreateObject();
    object.GetValue()["k"] = 1;
    EXPECT_EQ("{\"k\":1}\n", object.ToString());

    EXPECT_EQ("{\"a\":[1,{\"b\":null}],\"c\":\"x y\",\"d\":true}\n",
        Parsed("{ \"a\" : [ 1 , { \"b\" : null } ] ,\n \"c\" : \"x y\", \"d\": true }").ToString());
    // jsoncpp 1.9.5 escapes every character beyond ASCII and writes reals with
    // 17 significant digits; the earlier library wrote UTF-8 and 16 digits.
    EXPECT_EQ("\"h\\u00e9\"\n", Parsed("\"h\xC3\xA9\"").ToString());
    EXPECT_EQ("0.10000000000000001\n", Parsed("0.1").ToString());
    EXPECT_EQ("5.0\n", Parsed("5.0").ToString());
    EXPECT_EQ("\"a\\nb\\\"\"\n", Parsed("\"a\\nb\\\"\"").ToString());
}

TEST(JsonValueTest, ParseReportsTheReadersMessagesAndKeepsTheOldValue)
{
    struct Case
    {
        std::string text;
        std::string errors;
    };
    const std::vector<Case> cases = {
        {"", "* Line 1, Column 1\n  Syntax error: value, object or array expected.\n"},
        {"nul", "* Line 1, Column 1\n  Syntax error: value, object or array expected.\n"},
        {"{\"a\":1", "* Line 1, Column 7\n  Missing ',' or '}' in object declaration\n"},
        {"{\"a\" 1}", "* Line 1, Column 6\n  Missing ':' after object member name\n"},
        {"[1,2", "* Line 1, Column 5\n  Missing ',' or ']' in array declaration\n"},
        {"{\"a\":1,}", "* Line 1, Column 8\n  Missing '}' or object member name\n"},
        {"1e999", "* Line 1, Column 1\n  '1e999' is not a number.\n"},
        // the reader's depth limit throws; Parse turns that into a failure too
        {std::string(5000, '['), "Exceeded stackLimit in readValue()."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text.substr(0, 20));
        JsonValue value = Parsed("{\"kept\":1}");
        const JsonValue::ParseResult result = value.Parse(c.text);
        EXPECT_FALSE(result.succeeded);
        EXPECT_EQ(c.errors, result.errors);
        EXPECT_EQ("{\"kept\":1}\n", value.ToString());
    }
}

TEST(JsonValueTest, ParseAcceptsCommentsAndIgnoresTextAfterTheDocument)
{
    JsonValue value;
    JsonValue::ParseResult result = value.Parse("// leading\n{\"a\": /* inner */ 1} // trailing");
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ("", result.errors);
    EXPECT_EQ("{\"a\":1}\n", value.ToString());
    EXPECT_EQ("// leading", value.GetValue().getComment(Json::commentBefore));

    // jsoncpp's reader stops after the first complete value
    result = value.Parse("{\"a\": 2} garbage");
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ("{\"a\":2}\n", value.ToString());
}
}
