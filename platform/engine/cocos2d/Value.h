#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace cocos2d
{
class Value;
using ValueVector = std::vector<Value>;
using ValueMap = std::unordered_map<std::string, Value>;

// A value of a property list: nothing, a number, a flag, a text, a list or a
// dictionary.
class Value
{
public:
    enum class Type
    {
        NONE,
        INTEGER,
        DOUBLE,
        BOOLEAN,
        STRING,
        VECTOR,
        MAP
    };

    Value();
    explicit Value(int value);
    explicit Value(double value);
    explicit Value(bool value);
    explicit Value(std::string value);
    explicit Value(const char* value);
    explicit Value(ValueVector value);
    explicit Value(ValueMap value);
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(Value other) noexcept;
    ~Value();

    Type getType() const { return m_type; }
    bool isNull() const { return m_type == Type::NONE; }

    // Numbers and flags give their text form ("12", "1.5", "true"); lists,
    // dictionaries and nothing give the empty text.
    std::string asString() const;
    int asInt() const;
    // Empty for values of other kinds.
    const ValueVector& asValueVector() const;
    const ValueMap& asValueMap() const;

private:
    Type m_type = Type::NONE;
    int m_int = 0;
    double m_double = 0;
    bool m_bool = false;
    std::string m_string;
    std::unique_ptr<ValueVector> m_vector;
    std::unique_ptr<ValueMap> m_map;
};
}
