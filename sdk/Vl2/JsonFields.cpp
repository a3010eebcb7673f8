#include "Vl2/JsonFields.h"

#include "Orrin/Trace.h"

#include <mutex>

namespace Vl2::JsonFields
{
bool HasKey(const JsonValue& json, const char* key)
{
    const Json::Value& value = json.GetValue();
    return value.isObject() && value.isMember(key);
}

void TraceMissing(std::string_view function, const char* key)
{
    std::lock_guard lock(Orrin::Trace::GetMutex());
    Orrin::Trace::WriteVerbose("VERBOSE: %s - %s", function, "Value not exists");
    Orrin::Trace::WriteVerbose("  value name: %s", key);
}

void TraceConvertFailed(std::string_view function, const char* key, const JsonValue& json)
{
    std::lock_guard lock(Orrin::Trace::GetMutex());
    Orrin::Trace::WriteWarning("WARNING: %s - %s", function, "Value convert failed");
    Orrin::Trace::WriteInfo("  value name: %s, json=%s", key, json.ToString());
}

bool ReadInt(const JsonValue& json, const char* key, std::int32_t& field, std::string_view function)
{
    return ReadKey(json, key, function, [&] { return json.TryGetInt(key, field); });
}

bool ReadUint(const JsonValue& json, const char* key, std::uint32_t& field, std::string_view function)
{
    return ReadKey(json, key, function, [&] { return json.TryGetUint(key, field); });
}

bool ReadString(const JsonValue& json, const char* key, std::string& field, std::string_view function)
{
    return ReadKey(json, key, function, [&] { return json.TryGetString(key, field); });
}
}
