/*
 * Builds configuration sections from compiled tables and hands out typed values from them. The
 * ConfigManager singleton registers the five compiled sections on first use; ConfigSection::Init
 * can build more, and Configuration::GetSection wraps a registered section in a ConfigSection
 * handle whose reads go to the shared ConfigSectionImpl. Each table row becomes a ConfigValue in
 * the section's collection, carrying its kind and, for codes 6 to 11, its default. The registry
 * and each collection guard their maps with their own recursive mutex. Failed lookups and failed
 * section creation trace the names involved before throwing or rethrowing.
 */
#include "Vl2/Configuration.h"

#include "Orrin/Exception.h"
#include "Orrin/Trace.h"

#include <array>
#include <utility>

namespace Vl2
{
namespace
{
// The SDK's sections, in registration order, with the code that reads them.

// brand login transceiver: its connector's buffer count and connect time-out (ms)
constexpr std::array VlLoginTransceiverTable{
    ConfigUint("NumSocketBuffers", 2),
    ConfigUint("ConnectTimeout", 10000),
};

constexpr std::array UserClientTable{
    ConfigUint("SocketPollingInterval", 20), // socket thread period (ms)
    ConfigBool("DisableKeepAlive", false),   // true: no keep-alive frames to the base server
    ConfigBool("QuietDisconnectTrace", false),
};

constexpr std::array LoginTransceiverTable{
    ConfigUint("BaseId", 0xFFFFFFFF), // first field of the transfer request
    ConfigUint("NumSocketBuffers", 2),
    ConfigUint("ConnectTimeout", 10000),
};

constexpr std::array BaseTransceiverTable{
    ConfigBool("DisabledFlowControl", false), ConfigUint("ConnectTimeout", 10000), ConfigUint("NumSocketBuffers", 30),
    ConfigUint("NumReceivePackets", 500), // frames handled per receive step
};

constexpr std::array UserClientManagerTable{
    ConfigBool("EnableGameClientCmdFileLog", false), // read by nothing
};

// Ties a section name to its compiled rows. The span views one of the constexpr arrays above, so
// the rows live for the whole run.
struct CompiledSection
{
    const char* name;
    std::span<const ConfigValueDefinition> table;
};

constexpr std::array CompiledSections{
    CompiledSection{"VlLoginTransceiver", VlLoginTransceiverTable},
    CompiledSection{"UserClient", UserClientTable},
    CompiledSection{"LoginTransceiver", LoginTransceiverTable},
    CompiledSection{"BaseTransceiver", BaseTransceiverTable},
    CompiledSection{"UserClientManager", UserClientManagerTable},
};

// the kind's alternative, for values declared without a default
const std::array<ConfigValue::Variant, 6> EmptyValues{
    bool{}, std::uint32_t{}, std::int32_t{}, float{}, std::string{}, std::u16string{}};
}

bool ConfigValueCollection::AddValue(const Orrin::CainString& key, ConfigValue value)
{
    std::lock_guard lock(m_mutex);
    return m_values.try_emplace(key, std::move(value)).second;
}

bool ConfigValueCollection::HasValue(const Orrin::CainString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

const ConfigValue& ConfigValueCollection::GetValue(const Orrin::CainString& valueName) const
{
    // The pointer is taken under the collection lock, and that lock is released before any
    // tracing. The tracer lock is therefore not taken here while this collection's lock is held.
    const ConfigValue* value = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_values.find(valueName); found != m_values.end())
            value = &found->second;
    }
    // A name absent from the map gives "Value not found". A name declared by codes 0 to 5 is
    // present but not defined, so it gives "Value not defined yet".
    const char* failure = value == nullptr ? "Value not found" : !value->defined ? "Value not defined yet" : nullptr;
    if (failure != nullptr)
    {
        {
            std::lock_guard lock(Orrin::Trace::GetMutex());
            Orrin::Trace::WriteWarning("FAIL: %s - %s", ORRIN_FUNCTION, failure);
            Orrin::Trace::WriteInfo("  valueName: %s", valueName.ToString());
        }
        ORRIN_THROW_INVALID_OPERATION();
    }
    return *value;
}

ConfigSectionImpl::ConfigSectionImpl(std::string name, std::span<const ConfigValueDefinition> table)
    : m_name(std::move(name))
{
    for (const ConfigValueDefinition& row : table)
    {
        ConfigValue value;
        value.name = row.name;
        // Worked: ConfigUint("ConnectTimeout", 10000) is code 7, so defined is true, the type is
        // CVT_UINT and the value is 10000. A code-4 row is undefined and of type CVT_STRING.
        value.defined = row.code >= 6;
        switch (row.code)
        {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
            value.type = static_cast<ConfigValueType>(row.code + 1);
            // EmptyValues lists the alternatives in kind order, so index code picks the one of
            // kind code + 1. For example, code 1 stores a std::uint32_t 0.
            value.value = EmptyValues[row.code];
            break;
        case 6:
            value.type = CVT_BOOL;
            value.value = row.defaultValue.word != 0;
            break;
        case 7:
            value.type = CVT_UINT;
            value.value = row.defaultValue.word;
            break;
        case 8:
            value.type = CVT_INT;
            // The word is reinterpreted as signed, so 0xFFFFFFFF becomes -1.
            value.value = static_cast<std::int32_t>(row.defaultValue.word);
            break;
        case 9:
            value.type = CVT_FLOAT;
            value.value = *row.defaultValue.real;
            break;
        case 10:
            value.type = CVT_STRING;
            value.value = std::string(row.defaultValue.text);
            break;
        case 11:
            value.type = CVT_WSTRING;
            value.value = std::u16string(row.defaultValue.wideText);
            break;
        default:
            ORRIN_THROW_NOT_REACHED();
        }
        // AddValue's false result for a repeated name is dropped, so a later row with the same
        // name changes nothing.
        AddValue(Orrin::CainString(row.name), std::move(value));
    }
}

void ConfigSection::Init(const std::string& sectionName, std::span<const ConfigValueDefinition> table)
{
    try
    {
        // m_impl always takes the newly built section. When the name was already taken, this is
        // not the registered one.
        m_impl = ConfigManager::Instance().CreateSection(sectionName, table);
    }
    catch (...) // whatever it is, the names it concerns are traced and the caller gets it whole
    {
        {
            std::lock_guard lock(Orrin::Trace::GetMutex());
            Orrin::Trace::WriteWarning("FAIL: %s - %s", ORRIN_FUNCTION, "Create ConfigSection failed");
            Orrin::Trace::WriteInfo("  sectionName: %s", sectionName);
        }
        throw;
    }
}

template <typename T>
T ConfigSection::GetValue(const std::string& valueName, std::string_view function) const
{
    // A default-constructed handle has no section until Init or Configuration::GetSection sets
    // one.
    ORRIN_ASSERT(m_impl != nullptr);
    try
    {
        // A missing or undefined name throws from the collection, and a kind other than T throws
        // from std::get. Both land in the catch below.
        return std::get<T>(m_impl->GetValue(valueName).value);
    }
    catch (...) // whatever it is, the names it concerns are traced and the caller gets it whole
    {
        {
            std::lock_guard lock(Orrin::Trace::GetMutex());
            Orrin::Trace::WriteWarning("FAIL: %s", function);
            Orrin::Trace::WriteInfo("  sectionName: %s, valueName: %s", m_impl->GetName(), valueName);
        }
        throw;
    }
}

bool ConfigSection::GetBoolValue(const std::string& valueName) const
{
    return GetValue<bool>(valueName, ORRIN_FUNCTION);
}

std::uint32_t ConfigSection::GetUintValue(const std::string& valueName) const
{
    return GetValue<std::uint32_t>(valueName, ORRIN_FUNCTION);
}

ConfigManager::ConfigManager()
{
    // Runs inside the singleton's creation, so the five compiled sections are registered before
    // any caller can look one up or register its own.
    for (const CompiledSection& section : CompiledSections)
        CreateSection(section.name, section.table);
}

std::shared_ptr<ConfigSectionImpl> ConfigManager::CreateSection(
    const std::string& sectionName, std::span<const ConfigValueDefinition> table)
{
    std::lock_guard lock(m_mutex);
    // The section is built before the map is touched, so a table that throws leaves the registry
    // as it was. If the name already exists, try_emplace leaves the existing entry in place.
    auto section = std::make_shared<ConfigSectionImpl>(sectionName, table);
    m_sections.try_emplace(sectionName, section);
    return section;
}

std::shared_ptr<ConfigSectionImpl> ConfigManager::GetSection(const std::string& sectionName) const
{
    {
        std::lock_guard lock(m_mutex);
        // A copy of the shared pointer is returned, so a handle keeps its section alive.
        if (auto found = m_sections.find(sectionName); found != m_sections.end())
            return found->second;
    }
    {
        std::lock_guard lock(Orrin::Trace::GetMutex());
        Orrin::Trace::WriteWarning("FAIL: %s - %s", ORRIN_FUNCTION, "Section not found");
        Orrin::Trace::WriteInfo("  sectionName: %s", sectionName);
    }
    ORRIN_THROW_INVALID_OPERATION();
}

ConfigSection Configuration::GetSection(const std::string& sectionName)
{
    try
    {
        ConfigSection section;
        // Configuration is ConfigSection's friend, which lets it set the handle's section
        // directly. A missing name throws from ConfigManager and is traced twice, there and below.
        section.m_impl = ConfigManager::Instance().GetSection(sectionName);
        return section;
    }
    catch (...) // whatever it is, the names it concerns are traced and the caller gets it whole
    {
        {
            std::lock_guard lock(Orrin::Trace::GetMutex());
            Orrin::Trace::WriteWarning("FAIL: %s", ORRIN_FUNCTION);
            Orrin::Trace::WriteInfo("  sectionName: %s", sectionName);
        }
        throw;
    }
}
}
