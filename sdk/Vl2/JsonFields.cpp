/*
 * Reads single keys of a record's JSON with a trace per failure, and batches and bounds the
 * warnings for whole records. ReadInt, ReadUint and ReadString all go through ReadKey, which
 * checks the key with HasKey before converting, so a missing key and a refused value get different
 * traces. RecordCheck gathers a record's failing keys, and Finish writes one line for them only if
 * RecordTraceLimit::AdmitRecord allows it. A thread-local pointer ties the outermost living limit
 * to those admissions.
 */
#include "Vl2/JsonFields.h"

#include "Orrin/Trace.h"

#include <mutex>

namespace Vl2::JsonFields
{
bool HasKey(const JsonValue& json, const char* key)
{
    const Json::Value& value = json.GetValue();
    // The isObject test comes first, so an array or a scalar reports the key as absent and never
    // reaches isMember.
    return value.isObject() && value.isMember(key);
}

void TraceMissing(std::string_view function, const char* key)
{
    // Holding the trace mutex across both writes keeps the header and its detail line together
    // when other threads trace.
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

namespace
{
// The limit counting on this thread, if any.
thread_local RecordTraceLimit* t_recordLimit = nullptr;
}

RecordTraceLimit::RecordTraceLimit(std::string_view function) : m_function(function)
{
    // Only the first limit on a thread takes the slot. A nested one keeps m_counting false, so its
    // destructor neither clears the slot nor writes a line, and the outer limit counts the inner
    // records.
    if (!t_recordLimit)
    {
        t_recordLimit = this;
        m_counting = true;
    }
}

RecordTraceLimit::~RecordTraceLimit()
{
    if (!m_counting)
        return;
    // Clearing the slot lets the next command on this thread start a new count. The summary
    // appears only when records were held back: 11 failing records give 8 lines and "3 more".
    t_recordLimit = nullptr;
    if (m_untraced > 0)
        Orrin::Trace::WriteWarning("WARNING: %s - %u more incomplete records not traced", m_function, m_untraced);
}

bool RecordTraceLimit::AdmitRecord()
{
    RecordTraceLimit* limit = t_recordLimit;
    if (!limit)
        return true;
    // m_traced stops at MaxRecordLines (8), so the ninth and later records return false and only
    // raise m_untraced.
    if (limit->m_traced < MaxRecordLines)
    {
        ++limit->m_traced;
        return true;
    }
    ++limit->m_untraced;
    return false;
}

bool RecordCheck::Fail(std::string& list, const char* key)
{
    // Builds a comma-separated list: keys "a" and then "b" give "a, b". Returning false lets Key
    // return this call directly.
    if (!list.empty())
        list += ", ";
    list += key;
    return false;
}

bool RecordCheck::Int(const char* key, std::int32_t& field)
{
    return Key(key, [&] { return m_json.TryGetInt(key, field); });
}

bool RecordCheck::String(const char* key, std::string& field)
{
    return Key(key, [&] { return m_json.TryGetString(key, field); });
}

bool RecordCheck::Finish(std::string_view function, std::string_view header) const
{
    if (m_missing.empty() && m_unconvertible.empty())
        return true;
    // A record the limit refuses still returns false; only its trace is skipped.
    if (!RecordTraceLimit::AdmitRecord())
        return false;
    std::string json = m_json.ToString();
    // ToString ends with a line feed, which is dropped so the JSON stays inside the one warning
    // line.
    if (!json.empty() && json.back() == '\n')
        json.pop_back();
    if (json.size() > MaxJsonShown)
        json = json.substr(0, MaxJsonShown) + "...";
    // An empty list shows as "-", so neither slot in the line is left blank.
    const auto listed = [](const std::string& keys) { return keys.empty() ? std::string("-") : keys; };
    if (header.empty())
        Orrin::Trace::WriteWarning("WARNING: %s - Record incomplete; value not exists: %s; value convert failed: %s; "
                                   "JsonInfo: %s",
            function, listed(m_missing), listed(m_unconvertible), json);
    else
        Orrin::Trace::WriteWarning("%s value not exists: %s; value convert failed: %s; JsonInfo: %s", header,
            listed(m_missing), listed(m_unconvertible), json);
    return false;
}
}
