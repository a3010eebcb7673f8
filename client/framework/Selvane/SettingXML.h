#pragma once

#include <memory>
#include <string>

struct lua_State;

namespace tinyxml2
{
class XMLDocument;
class XMLElement;
}

namespace Selvane
{
// The parsed "Setting.xml": one child of the root per environment, one child
// of that per setting key, the element's text the value. Main thread only.
class SettingXML
{
public:
    SettingXML();
    ~SettingXML();
    SettingXML(const SettingXML&) = delete;
    SettingXML& operator=(const SettingXML&) = delete;

    // Drops the current document, parses the text and selects the first
    // section called name. True when a section is selected; otherwise none is
    // and the tag keeps its value.
    bool Load(const std::string& text, const std::string& name);

    // The value of the first element called key in the selected section, after
    // the environment component's host replacement; empty when there is no
    // section, no such element or no text in it.
    std::string GetTagData(const std::string& key) const;

    // The name of the section selected last; "production" at first.
    const std::string& GetTag() const { return m_tag; }

    // Registers the class "SettingXML" (method "GetTagData") in the namespace Selvane.
    static void RegisterLua(lua_State* L);

private:
    std::unique_ptr<tinyxml2::XMLDocument> m_document;
    const tinyxml2::XMLElement* m_section = nullptr;
    std::string m_tag = "production";
};

// Whether the text is a well-formed XML document.
bool IsXmlDocument(const std::string& text);
}
