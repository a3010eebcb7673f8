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

// Bounds the record lines of one command: while a limit lives, the records
// that fail on its thread are traced up to MaxRecordLines, the rest only
// counted, and its end says in one line how many went untraced. A peer's
// list of a thousand malformed records then costs a few lines, not a
// thousand. A limit made while another lives on the thread leaves the count
// to that one.
class RecordTraceLimit
{
public:
    // Enough to show what is wrong with a list; a real answer has none.
    static constexpr std::uint32_t MaxRecordLines = 8;

    // function names the command's handler in the closing line.
    explicit RecordTraceLimit(std::string_view function);
    ~RecordTraceLimit();
    RecordTraceLimit(const RecordTraceLimit&) = delete;
    RecordTraceLimit& operator=(const RecordTraceLimit&) = delete;

    // Whether one more failed record may be traced on this thread; true
    // while no limit lives.
    static bool AdmitRecord();

private:
    const std::string_view m_function;
    bool m_counting = false;
    std::uint32_t m_traced = 0;
    std::uint32_t m_untraced = 0;
};

// Reads the keys of one record without a trace per key: the keys that are
// missing or do not convert are collected, and Finish writes one warning line
// for the record, naming them and showing the JSON (cut to MaxJsonShown
// bytes). A peer's list of malformed records costs a line a record, within
// the RecordTraceLimit of its command.
class RecordCheck
{
public:
    static constexpr std::size_t MaxJsonShown = 512;

    explicit RecordCheck(const JsonValue& json) : m_json(json) {}

    // Reads one key with read(); false when it is missing or read() refuses it.
    template <typename Read>
    bool Key(const char* key, Read read)
    {
        if (!HasKey(m_json, key))
            return Fail(m_missing, key);
        if (!read())
            return Fail(m_unconvertible, key);
        return true;
    }
    bool Int(const char* key, std::int32_t& field);
    bool String(const char* key, std::string& field);

    // True when every key was read; otherwise one line, the header first
    // (by default "WARNING: <function> - Record incomplete").
    bool Finish(std::string_view function, std::string_view header = {}) const;

private:
    static bool Fail(std::string& list, const char* key);

    const JsonValue& m_json;
    std::string m_missing;
    std::string m_unconvertible;
};
}
