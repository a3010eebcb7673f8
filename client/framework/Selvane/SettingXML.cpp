/*
 * Loads a settings XML text and answers key lookups from one chosen child section of its root.
 * Load replaces the owned document and picks the section, GetTagData reads element text from that
 * section and rewrites it through the environment component when one is found, and IsXmlDocument
 * only checks that the text parses.
 */
#include "Selvane/SettingXML.h"

#include "Selvane/CompIds.h"
#include "Selvane/Environment.h"
#include "Selvane/FindComp.h"

#include "luabridge/Namespace.h"

#include <tinyxml2.h>

namespace Selvane
{
namespace
{
// Values are taken verbatim: entities decoded, white space kept.
std::unique_ptr<tinyxml2::XMLDocument> Parse(const std::string& text)
{
    auto document = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document->Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
        return nullptr;
    return document;
}

}

SettingXML::SettingXML() = default;
SettingXML::~SettingXML() = default;

bool SettingXML::Load(const std::string& text, const std::string& name)
{
    // Cleared before the old document is replaced because the section points into it; a failed
    // load leaves no section selected rather than a pointer into a freed document.
    m_section = nullptr;
    m_document = Parse(text);
    if (!m_document)
        return false;
    if (const tinyxml2::XMLElement* root = m_document->RootElement())
        m_section = root->FirstChildElement(name.c_str());
    if (!m_section)
        return false;
    m_tag = name;
    return true;
}

std::string SettingXML::GetTagData(const std::string& key) const
{
    if (!m_section)
        return {};
    const tinyxml2::XMLElement* element = m_section->FirstChildElement(key.c_str());
    const char* value = element ? element->GetText() : nullptr;
    if (!value)
        return {};
    auto environment = FindComp<Environment>(COMP_ENVIRONMENT);
    // Without the environment component the element text is returned unchanged.
    return environment ? environment->ReplaceCDNDomain(value) : value;
}

void SettingXML::RegisterLua(lua_State* L)
{
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .beginClass<SettingXML>("SettingXML")
        .addFunction("GetTagData", &SettingXML::GetTagData)
        .endClass()
        .endNamespace();
}

bool IsXmlDocument(const std::string& text)
{
    // The parsed document is thrown away at once.
    return Parse(text) != nullptr;
}
}
