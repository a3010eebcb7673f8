#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vl2
{
// The jsoncpp value behind a JsonValue handle.
struct JsonValueImpl
{
    Json::Value value;
};

// A shared handle to one JSON value. Copying the handle shares the value;
// every factory and reader that returns a handle gives a new value holding a
// copy, so such handles never alias the value they were read from.
//
// The member readers fail softly: they return false and leave the out
// parameter untouched when this value is no object, lacks the key or holds a
// member of another kind. Conversions are jsoncpp's: null reads as 0, 0.0 or
// the empty text, a boolean as 0 or 1 (or "true" / "false"), a real is cut to
// its integer part.
class JsonValue
{
public:
    struct ParseResult
    {
        bool succeeded;
        // Empty on success, otherwise the reader's formatted error messages.
        std::string errors;
    };

    // null
    JsonValue();

    static JsonValue CreateObject();
    static JsonValue CreateArray();
    static JsonValue CreateInt(std::int32_t value);
    static JsonValue CreateUint(std::uint32_t value);

    // A copy of element index of this value, an array; jsoncpp's logic error
    // for a value that is neither an array nor null.
    JsonValue GetElement(std::int32_t index) const;

    // A member within -2147483648..2147483647 (null, a boolean, an integer, a
    // real in that range).
    bool TryGetInt(const std::string& key, std::int32_t& out) const;
    // A member within 0..4294967295.
    bool TryGetUint(const std::string& key, std::uint32_t& out) const;
    // Any number, a boolean or null.
    bool TryGetDouble(const std::string& key, double& out) const;
    // A string, null, a boolean or a number (as jsoncpp writes the number);
    // false for arrays and objects.
    bool TryGetString(const std::string& key, std::string& out) const;
    // A copy of the member, whatever its kind.
    bool TryGetObject(const std::string& key, JsonValue& out) const;
    // An array or null member: one handle per element, in order.
    bool TryGetArray(const std::string& key, std::vector<JsonValue>& out) const;
    // This value as a text, by the rules of the keyed form.
    bool TryGetString(std::string& out) const;

    // The compact form (no blanks or line breaks inside) and one line feed.
    std::string ToString() const;

    // Parses the text (comments allowed) into this value. On failure the value
    // keeps what it held and the result carries the reader's messages.
    ParseResult Parse(const std::string& text);

    // The library value, for code that builds or walks objects and arrays.
    Json::Value& GetValue() const { return m_impl->value; }

private:
    explicit JsonValue(Json::Value value);

    const Json::Value* FindMember(const std::string& key) const;

    std::shared_ptr<JsonValueImpl> m_impl;
};
}
