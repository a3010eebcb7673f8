/*
 * Loads key/value texts from an XML file in the writable folder into a map once, when the single
 * instance is created, and writes the whole map back on flush. Getters and setters lock a
 * per-instance mutex; setters only change the map and mark it dirty, so changes reach the file
 * only when flush is called. Integers and flags are stored as their text forms, "true" or "false"
 * for flags.
 */
#include "cocos2d/UserDefault.h"

#include "cocos2d/FileUtils.h"
#include "cocos2d/Log.h"

#include "os/ReplacingFile.h"

#include <tinyxml2.h>


#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace cocos2d
{
namespace
{
// Guards creation and destruction of the single instance held below.
std::mutex instanceMutex;
std::unique_ptr<UserDefault> instance;

// A text as XML character data. Carriage returns, and a blank that starts the
// text, are written as character references: the reader would turn a line end
// into a bare line feed and drop a text made of blanks only.
std::string EscapeXml(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '\r' || (i == 0 && (c == ' ' || c == '\t' || c == '\n')))
            out += "&#" + std::to_string(static_cast<int>(c)) + ";";
        else
            out += c;
    }
    return out;
}
}

UserDefault* UserDefault::getInstance()
{
    std::lock_guard lock(instanceMutex);
    if (!instance)
        instance.reset(new UserDefault());
    return instance.get();
}

void UserDefault::destroyInstance()
{
    std::lock_guard lock(instanceMutex);
    instance.reset();
}

std::string UserDefault::getXMLFilePath()
{
    return FileUtils::getInstance()->getWritablePath() + "UserDefault.xml";
}

UserDefault::UserDefault() : m_path(getXMLFilePath())
{
    auto* files = FileUtils::getInstance();
    auto text = files->getStringFromFile(m_path);
    // A missing or empty file leaves the map empty and not dirty.
    if (text.empty())
        return; // first use
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* root = nullptr;
    if (document.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS)
        root = document.FirstChildElement("userDefaultRoot");
    if (!root)
    {
        // Keep the unreadable file for inspection instead of writing over it.
        log("UserDefault: \"%s\" cannot be read (%s); starting with no settings, the file is kept as \"%s.bad\"",
            m_path.c_str(), document.Error() ? document.ErrorStr() : "no settings root", m_path.c_str());
        files->writeStringToFile(text, m_path + ".bad");
        return;
    }
    // Items without a key attribute are skipped; with a repeated key the first item wins, as
    // emplace keeps an existing entry; an empty item gives the empty text.
    for (auto* item = root->FirstChildElement("item"); item; item = item->NextSiblingElement("item"))
        if (const char* key = item->Attribute("key"))
            m_values.emplace(key, item->GetText() ? item->GetText() : "");
}

std::string UserDefault::getStringForKey(const std::string& key, const std::string& defaultValue)
{
    std::lock_guard lock(m_mutex);
    auto found = m_values.find(key);
    return found == m_values.end() ? defaultValue : found->second;
}

int UserDefault::getIntegerForKey(const std::string& key, int defaultValue)
{
    std::lock_guard lock(m_mutex);
    auto found = m_values.find(key);
    // atoi stops at the first non-digit, so "12x" gives 12 and "abc" gives 0.
    return found == m_values.end() ? defaultValue : std::atoi(found->second.c_str());
}

bool UserDefault::getBoolForKey(const std::string& key, bool defaultValue)
{
    std::lock_guard lock(m_mutex);
    auto found = m_values.find(key);
    // Only the exact text "true" counts; "1" or "TRUE" give false.
    return found == m_values.end() ? defaultValue : found->second == "true";
}

void UserDefault::setStringForKey(const std::string& key, const std::string& value)
{
    std::lock_guard lock(m_mutex);
    auto [entry, added] = m_values.try_emplace(key, value);
    // Setting the same value again leaves m_dirty as it was, so an unchanged map is not rewritten
    // by flush.
    if (!added && entry->second == value)
        return;
    entry->second = value;
    m_dirty = true;
}

void UserDefault::setIntegerForKey(const std::string& key, int value)
{
    setStringForKey(key, std::to_string(value));
}

void UserDefault::setBoolForKey(const std::string& key, bool value)
{
    setStringForKey(key, value ? "true" : "false");
}

bool UserDefault::flush()
{
    std::lock_guard lock(m_mutex);
    if (!m_dirty)
        return true;
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<userDefaultRoot>\n";
    // The map is ordered, so items are written sorted by key.
    for (const auto& [key, value] : m_values)
        text += "    <item key=\"" + EscapeXml(key) + "\">" + EscapeXml(value) + "</item>\n";
    text += "</userDefaultRoot>\n";
    std::error_code folderError;
    // A failure to create the folder is kept only to name the reason if the write then fails; it
    // is reported in place of the file's own error.
    if (const auto folder = std::filesystem::path(m_path).parent_path(); !folder.empty())
        std::filesystem::create_directories(folder, folderError);
    os::ReplacingFile file(m_path);
    if (!file.Append(text) || !file.Commit())
    {
        // Every later flush meets the same cause: it is told once, until a write succeeds.
        if (!m_writeFailureTold)
            log("UserDefault: cannot write \"%s\": %s", m_path.c_str(),
                std::strerror(folderError ? folderError.value() : file.Error()));
        m_writeFailureTold = true;
        return false;
    }
    m_dirty = false;
    m_writeFailureTold = false;
    return true;
}
}
