/*
 * Wraps a jsoncpp value in a shared handle and gives typed readers over its members that fail
 * softly. Every factory and reader builds its result through the private constructor, which moves
 * the given Json::Value into a new JsonValueImpl, so a handle made from a member holds its own
 * copy. The member readers go through FindMember, which answers null for a non-object or a missing
 * key, and then through a jsoncpp convertibility check. Either failure leaves the out parameter as
 * it was. Parse replaces the held value only when the whole text parses.
 */
#include "Vl2/JsonValue.h"

#include <json/reader.h>
#include <json/writer.h>

#include <exception>
#include <utility>

namespace Vl2
{
namespace
{
// Arrays and objects have no text; everything else has one.
bool HasText(const Json::Value& value)
{
    // Both TryGetString forms use this test, so asString is called only on strings, numbers,
    // booleans and null.
    return !value.isArray() && !value.isObject();
}
}

JsonValue::JsonValue() : JsonValue(Json::Value())
{}

// make_shared gives each newly built handle its own value; copies of the handle then share that
// value.
JsonValue::JsonValue(Json::Value value) : m_impl(std::make_shared<JsonValueImpl>(JsonValueImpl{std::move(value)}))
{}

JsonValue JsonValue::CreateObject()
{
    return JsonValue(Json::Value(Json::objectValue));
}

JsonValue JsonValue::CreateArray()
{
    return JsonValue(Json::Value(Json::arrayValue));
}

JsonValue JsonValue::CreateInt(std::int32_t value)
{
    return JsonValue(Json::Value(Json::Int(value)));
}

JsonValue JsonValue::CreateUint(std::uint32_t value)
{
    return JsonValue(Json::Value(Json::UInt(value)));
}

JsonValue JsonValue::GetElement(std::int32_t index) const
{
    const Json::Value& array = m_impl->value;
    return JsonValue(array[index]);
}

const Json::Value* JsonValue::FindMember(const std::string& key) const
{
    // jsoncpp refuses a member lookup on anything but an object or null
    const Json::Value& value = m_impl->value;
    if (!value.isObject())
        return nullptr;
    // find takes the key as a begin/end pair of its bytes and answers null when the key is absent,
    // so a null from FindMember covers both a non-object and a missing key.
    return value.find(key.data(), key.data() + key.size());
}

bool JsonValue::TryGetInt(const std::string& key, std::int32_t& out) const
{
    const Json::Value* member = FindMember(key);
    // A member 3.7 passes and asInt yields 3. A member 3e10 is out of range and fails the check,
    // so out keeps its value.
    if (member == nullptr || !member->isConvertibleTo(Json::intValue))
        return false;
    out = member->asInt();
    return true;
}

bool JsonValue::TryGetUint(const std::string& key, std::uint32_t& out) const
{
    const Json::Value* member = FindMember(key);
    // A member -1 fails the unsigned check, so out is left as it was instead of being set to a
    // wrapped value.
    if (member == nullptr || !member->isConvertibleTo(Json::uintValue))
        return false;
    out = member->asUInt();
    return true;
}

bool JsonValue::TryGetDouble(const std::string& key, double& out) const
{
    const Json::Value* member = FindMember(key);
    if (member == nullptr || !member->isConvertibleTo(Json::realValue))
        return false;
    out = member->asDouble();
    return true;
}

bool JsonValue::TryGetString(const std::string& key, std::string& out) const
{
    const Json::Value* member = FindMember(key);
    if (member == nullptr || !HasText(*member))
        return false;
    out = member->asString();
    return true;
}

bool JsonValue::TryGetString(std::string& out) const
{
    if (!HasText(m_impl->value))
        return false;
    out = m_impl->value.asString();
    return true;
}

bool JsonValue::TryGetObject(const std::string& key, JsonValue& out) const
{
    const Json::Value* member = FindMember(key);
    if (member == nullptr)
        return false;
    // Any kind is accepted, so a caller that needs an object must check the kind itself.
    out = JsonValue(*member);
    return true;
}

bool JsonValue::TryGetArray(const std::string& key, std::vector<JsonValue>& out) const
{
    const Json::Value* member = FindMember(key);
    // Arrays and null both pass this check; a null member clears out and gives an empty list.
    if (member == nullptr || !member->isConvertibleTo(Json::arrayValue))
        return false;
    // out is cleared only after the check succeeds, which keeps the rule that a failed read leaves
    // it untouched.
    out.clear();
    out.reserve(member->size());
    for (const Json::Value& element : *member)
        out.push_back(JsonValue(element));
    return true;
}

std::string JsonValue::ToString() const
{
    Json::FastWriter writer;
    return writer.write(m_impl->value);
}

JsonValue::ParseResult JsonValue::Parse(const std::string& text)
{
    // jsoncpp leaves a half-built document behind on failure, so the text is
    // read into a value of its own first.
    Json::Reader reader;
    Json::Value parsed;
    try
    {
        // The third argument makes the reader collect comments and attach them to the parsed
        // values.
        if (!reader.parse(text, parsed, true))
            return {false, reader.getFormattedErrorMessages()};
    }
    catch (const std::exception& e)
    {
        // nesting beyond the reader's depth limit
        return {false, e.what()};
    }
    // Moving only after success is what keeps the held value on failure. Every handle sharing this
    // value sees the new content.
    m_impl->value = std::move(parsed);
    return {true, std::string()};
}
}
