/*
 * Holds one of several kinds of value in separate members, with m_type saying which one counts;
 * lists and dictionaries live behind unique pointers, so copying deep-copies them and moving hands
 * them over. The as methods convert on read and never fail: an unsupported kind gives 0, the empty
 * text or a shared empty container.
 */
#include "cocos2d/Value.h"

#include <charconv>
#include <cstdlib>

namespace cocos2d
{
Value::Value() = default;
Value::Value(int value) : m_type(Type::INTEGER), m_int(value)
{}
Value::Value(double value) : m_type(Type::DOUBLE), m_double(value)
{}
Value::Value(bool value) : m_type(Type::BOOLEAN), m_bool(value)
{}
Value::Value(std::string value) : m_type(Type::STRING), m_string(std::move(value))
{}
Value::Value(const char* value) : Value(std::string(value))
{}
Value::Value(ValueVector value) : m_type(Type::VECTOR), m_vector(std::make_unique<ValueVector>(std::move(value)))
{}
Value::Value(ValueMap value) : m_type(Type::MAP), m_map(std::make_unique<ValueMap>(std::move(value)))
{}

Value::Value(const Value& other)
    : m_type(other.m_type), m_int(other.m_int), m_double(other.m_double), m_bool(other.m_bool),
      m_string(other.m_string), m_vector(other.m_vector ? std::make_unique<ValueVector>(*other.m_vector) : nullptr),
      m_map(other.m_map ? std::make_unique<ValueMap>(*other.m_map) : nullptr)
{}

Value::Value(Value&& other) noexcept = default;

// Taking other by value lets one operator serve both copy and move assignment; the members are
// then moved out of that local copy.
Value& Value::operator=(Value other) noexcept
{
    m_type = other.m_type;
    m_int = other.m_int;
    m_double = other.m_double;
    m_bool = other.m_bool;
    m_string = std::move(other.m_string);
    m_vector = std::move(other.m_vector);
    m_map = std::move(other.m_map);
    return *this;
}

Value::~Value() = default;

std::string Value::asString() const
{
    switch (m_type)
    {
    case Type::INTEGER:
        return std::to_string(m_int);
    case Type::DOUBLE:
    {
        char text[32];
        // to_chars without a format writes the shortest text that reads back to the same double,
        // so 1.5 gives "1.5"; 32 characters hold any such form.
        auto end = std::to_chars(text, text + sizeof(text), m_double).ptr;
        return std::string(text, end);
    }
    case Type::BOOLEAN:
        return m_bool ? "true" : "false";
    case Type::STRING:
        return m_string;
    default:
        return {};
    }
}

int Value::asInt() const
{
    switch (m_type)
    {
    case Type::INTEGER:
        return m_int;
    case Type::DOUBLE:
        // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<int>(m_double);
    case Type::BOOLEAN:
        return m_bool ? 1 : 0;
    case Type::STRING:
        // atoi reads only the leading digits: "3.9" gives 3, "x" gives 0.
        return std::atoi(m_string.c_str());
    default:
        return 0;
    }
}

const ValueVector& Value::asValueVector() const
{
    static const ValueVector empty;
    return m_vector ? *m_vector : empty;
}

const ValueMap& Value::asValueMap() const
{
    static const ValueMap empty;
    return m_map ? *m_map : empty;
}
}
