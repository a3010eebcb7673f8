#pragma once

#include "Orrin/CainString.h"
#include "Orrin/Singleton.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <variant>

// The SDK's tunable settings: named sections of typed values built from
// compiled tables. Every value keeps its compiled default for the whole run.
// Section and value names compare without regard to letter case.
namespace Vl2
{
enum ConfigValueType : std::uint32_t
{
    CVT_BOOL = 1,
    CVT_UINT = 2,
    CVT_INT = 3,
    CVT_FLOAT = 4,
    CVT_STRING = 5,
    CVT_WSTRING = 6,
};

// One row of a compiled table. Codes 0 to 5 declare a value of kind code + 1
// without a default; codes 6 to 11 a value of kind code - 5 whose default is
// in the last field.
struct ConfigValueDefinition
{
    union Default
    {
        std::uint32_t word;       // 6: true when not 0; 7 and 8: the value
        const float* real;        // 9
        const char* text;         // 10
        const char16_t* wideText; // 11
    };

    std::uint32_t code;
    const char* name;
    Default defaultValue;
};

constexpr ConfigValueDefinition ConfigBool(const char* name, bool value)
{
    return {6, name, {.word = value ? 1u : 0u}};
}

constexpr ConfigValueDefinition ConfigUint(const char* name, std::uint32_t value)
{
    return {7, name, {.word = value}};
}

struct ConfigValue
{
    // one alternative per kind, in the order of ConfigValueType
    using Variant = std::variant<bool, std::uint32_t, std::int32_t, float, std::string, std::u16string>;

    ConfigValueType type = CVT_BOOL;
    std::string name;     // as written in the table
    bool defined = false; // false for a value declared without a default
    Variant value;
};

// Values are only added, never changed or removed, so a reference handed out
// stays valid for the collection's life.
class ConfigValueCollection
{
public:
    // False when the key is present already; the first value stays.
    bool AddValue(const Orrin::CainString& key, ConfigValue value);
    bool HasValue(const Orrin::CainString& key) const;
    // Traces and throws "Invalid operation" for a value that is absent or has
    // no default.
    const ConfigValue& GetValue(const Orrin::CainString& valueName) const;

private:
    mutable std::recursive_mutex m_mutex;
    std::map<Orrin::CainString, ConfigValue> m_values;
};

class ConfigSectionImpl : public ConfigValueCollection
{
public:
    // The first definition of a name wins; a code above 11 throws "Not reached".
    ConfigSectionImpl(std::string name, std::span<const ConfigValueDefinition> table);

    const std::string& GetName() const { return m_name; }

private:
    std::string m_name;
};

// The handle SDK code reads settings through.
class ConfigSection
{
public:
    // Builds a section from the table, registers it unless its name is taken,
    // and refers to the section built either way.
    void Init(const std::string& sectionName, std::span<const ConfigValueDefinition> table);

    // The value when it is defined and of that kind. A missing or undefined
    // value throws "Invalid operation", another kind std::bad_variant_access;
    // each failure is traced with the section and value names.
    bool GetBoolValue(const std::string& valueName) const;
    std::uint32_t GetUintValue(const std::string& valueName) const;

private:
    friend class Configuration;

    template <typename T>
    T GetValue(const std::string& valueName, std::string_view function) const;

    std::shared_ptr<ConfigSectionImpl> m_impl;
};

// The registry of sections by name. Created on first use, it registers the
// SDK's own sections from their compiled tables at once, so they never depend
// on the order in which source files are initialised.
class ConfigManager : public Orrin::Singleton<ConfigManager, 100>
{
public:
    // Registers the section unless its name is taken; returns the section
    // built in either case.
    std::shared_ptr<ConfigSectionImpl> CreateSection(
        const std::string& sectionName, std::span<const ConfigValueDefinition> table);
    // Traces and throws "Invalid operation" for a name not registered.
    std::shared_ptr<ConfigSectionImpl> GetSection(const std::string& sectionName) const;

private:
    friend class Orrin::Singleton<ConfigManager, 100>;
    ConfigManager();

    mutable std::recursive_mutex m_mutex;
    std::map<Orrin::CainString, std::shared_ptr<ConfigSectionImpl>> m_sections;
};

class Configuration
{
public:
    // A handle on the registered section of that name.
    static ConfigSection GetSection(const std::string& sectionName);
};
}
