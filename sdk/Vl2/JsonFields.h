#pragma once

#include "Vl2/JsonValue.h"

#include <cstdint>
#include <string>
#include <string_view>

// Reading one key of a record's JSON form, with the traces every record
// writes: a missing key at Verbose level, a value that does not convert as a
// warning with the whole object.
namespace Vl2::JsonFields
{
bool HasKey(const JsonValue& json, const char* key);
void TraceMissing(std::string_view function, const char* key);
void TraceConvertFailed(std::string_view function, const char* key, const JsonValue& json);

// Reads one key with read(), tracing a missing key or a value read() refuses.
template <typename Read>
bool ReadKey(const JsonValue& json, const char* key, std::string_view function, Read read)
{
    if (!HasKey(json, key))
    {
        TraceMissing(function, key);
        return false;
    }
    if (!read())
    {
        TraceConvertFailed(function, key, json);
        return false;
    }
    return true;
}

bool ReadInt(const JsonValue& json, const char* key, std::int32_t& field, std::string_view function);
bool ReadUint(const JsonValue& json, const char* key, std::uint32_t& field, std::string_view function);
bool ReadString(const JsonValue& json, const char* key, std::string& field, std::string_view function);
}
