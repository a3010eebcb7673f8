/*
 * Keeps the client's language id and its string tables, and exposes lookup to Lua. Init reads the
 * stored id or derives one from the application language and stores it. It then loads the default
 * group through ResetSettingStrings, which registers the chosen locale's file and, when the two
 * differ, the default locale's file. RegisterLocalizationFiles merges a file's entries into a
 * group without overwriting keys already held, so the first file loaded for a key wins. GetString
 * looks a key up, fills its placeholders and turns backslash pairs into line breaks; the Lua
 * wrappers check their arguments and call it.
 */
#include "Selvane/LocaleMgr.h"

#include "Selvane/CompIds.h"
#include "Selvane/FileManager.h"
#include "Selvane/FindComp.h"
#include "Selvane/LuaScripts.h"

#include "Orrin/Format.h"
#include "cocos2d/Application.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/UserDefault.h"
#include "luabridge/Namespace.h"

#include <lua.hpp>

namespace Selvane
{
namespace
{
// The locale id replaces the "%s": "en" gives SelvaneResource/assets/en/strings.xml.
constexpr const char* DefaultFileFormat = "SelvaneResource/assets/%s/strings.xml";
constexpr const char* FolderFileName = "/strings.xml";

// Bound to Lua as GetLocaleMgr; it returns the registered locale component.
std::shared_ptr<LocaleMgr> GetFrameworkLocaleMgr()
{
    return FindComp<LocaleMgr>(COMP_LOCALE_MGR);
}

void FillPlaceholders(std::string& text, const std::vector<std::string>& values)
{
    if (text.empty())
        return;
    // Each value fills the first "%s" still left, searching from the start each time. Values
    // beyond the placeholders are dropped, and placeholders beyond the values stay. Example: "%s
    // of %s" with {"3"} becomes "3 of %s". A value that holds "%s" is itself filled by the next
    // value.
    for (const std::string& value : values)
    {
        auto at = text.find("%s");
        if (at == std::string::npos)
            continue;
        text.replace(at, 2, value);
    }
}

// A backslash stands for a line break together with the character after it.
void MakeLineBreaks(std::string& text)
{
    // Example: the text a\nb, with a real backslash, becomes a, a line feed, b. A backslash at the
    // very end becomes a line feed on its own. The loop ends because the inserted line feed holds
    // no backslash.
    for (auto at = text.find('\\'); at != std::string::npos; at = text.find('\\'))
        text.replace(at, at + 1 < text.size() ? 2 : 1, "\n");
}

// Values of a script's table: the count in element 1, the values after it.
// Nil, or a count below 1, is none; anything malformed raises a Lua error.
std::vector<std::string> ValuesArgument(lua_State* L, int index)
{
    std::vector<std::string> values;
    if (lua_isnoneornil(L, index))
        return values;
    // luaL_checktype and luaL_argerror raise Lua errors and do not return.
    luaL_checktype(L, index, LUA_TTABLE);
    lua_rawgeti(L, index, 1);
    if (lua_type(L, -1) != LUA_TNUMBER)
        luaL_argerror(L, index, "the values table needs its count, a number, in element 1");
    const lua_Number count = lua_tonumber(L, -1);
    lua_pop(L, 1);
    // The values sit at elements 2 to count + 1. A count of 2 reads elements 2 and 3, a count of
    // 2.5 also reads two, and a count of 0 or less reads none.
    for (int i = 2; i - 1 <= count; ++i)
    {
        lua_rawgeti(L, index, i);
        const int type = lua_type(L, -1);
        if (type != LUA_TSTRING && type != LUA_TNUMBER)
            luaL_argerror(L, index, lua_pushfstring(L, "value %d is neither a text nor a number", i - 1));
        size_t size = 0;
        // Numbers come back in their text form; only the copy on the stack is converted, not the
        // table element.
        const char* text = lua_tolstring(L, -1, &size);
        values.emplace_back(text, size);
        lua_pop(L, 1);
    }
    return values;
}

LocaleMgr& Self(lua_State* L)
{
    // Argument 1 must be a LocaleMgr, as in a method call; LuaBridge raises an error otherwise.
    return luabridge::Stack<LocaleMgr&>::check(L, 1);
}

std::string Text(lua_State* L, int index)
{
    return luabridge::Stack<std::string>::check(L, index);
}

// Pushes the text with its length, so embedded NULs survive, and reports one result.
int PushText(lua_State* L, const std::string& text)
{
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}
}

bool LocaleMgr::CanInit()
{
    // Ready once the component manager exists and reports the file manager ready, since Init reads
    // the stored id through it.
    auto compMgr = Baal::GetInstance() ? Baal::GetInstance()->GetCompMgr() : nullptr;
    return compMgr && compMgr->IsCompReady(COMP_FILE_MANAGER);
}

void LocaleMgr::Init()
{
    // The stored id is read through the file manager; a freshly chosen id is written through the
    // engine's user defaults and flushed at once.
    if (auto files = FindComp<FileManager>(COMP_FILE_MANAGER))
        m_localeId = files->LoadGameData(SettingKey);
    if (m_localeId.empty())
    {
        auto* application = cocos2d::Application::getInstance();
        // Without an application there is no language to ask: the default.
        m_localeId = LocaleOfLanguage(application ? static_cast<int>(application->getCurrentLanguage()) : -1);
        auto* defaults = cocos2d::UserDefault::getInstance();
        defaults->setStringForKey(SettingKey, m_localeId);
        defaults->flush();
    }
    // The default group is loaded only after the id is settled, so its file is the chosen
    // language's.
    ResetSettingStrings();
}

void LocaleMgr::Register()
{
    RegisterLua(GetEngineLuaState());
}

std::string LocaleMgr::LocaleOfLanguage(int language)
{
    switch (language)
    {
    case 0:
        return "en";
    case 1:
        return "cn";
    case 2:
        return "tw";
    default:
        return DefaultLocale;
    }
}

std::string LocaleMgr::GetString(
    const std::string& key, const std::string& group, const std::vector<std::string>& values)
{
    // operator[] adds an empty table for an unknown group, so HasGroup is true for that group
    // afterwards.
    const cocos2d::ValueMap& table = m_tables[group];
    auto found = table.find(key);
    // Example: a missing key "Ok" comes back as "Ok", untouched by placeholder filling or line
    // breaks.
    if (found == table.end())
        return key;
    std::string text = found->second.asString();
    FillPlaceholders(text, values);
    MakeLineBreaks(text);
    return text;
}

int LocaleMgr::GetLocaleID() const
{
    if (m_localeId == "en")
        return 0;
    if (m_localeId == "cn")
        return 2;
    return 1;
}

void LocaleMgr::RegisterLocalizationFiles(const std::string& path, const std::string& group)
{
    std::string file = path;
    // Example: the path "lang" with id "en" becomes "lang/en/strings.xml"; "lang/" gets no second
    // slash.
    if (path.find(".xml") == std::string::npos)
    {
        if (file.empty() || file.back() != '/')
            file += '/';
        file += m_localeId + FolderFileName;
    }

    cocos2d::ValueMap loaded;
    auto* engineFiles = cocos2d::FileUtils::getInstance();
    // Without the file manager, or when neither lookup finds the file, nothing is loaded, but the
    // group is still created below.
    if (auto files = FindComp<IFileQuery>(COMP_FILE_MANAGER))
    {
        if (files->IsFileExist(file, 1))
            loaded = engineFiles->getValueMapFromFile(WritablePath(file));
        else if (files->IsFileExist(file, 0))
            loaded = engineFiles->getValueMapFromFile(file);
    }

    cocos2d::ValueMap& table = m_tables[group];
    for (auto& entry : loaded)
        table.insert(std::move(entry)); // keys held already keep their texts
}

void LocaleMgr::ResetSettingStrings()
{
    // The group is cleared first because merging never overwrites; otherwise the previous
    // language's texts would keep their keys.
    m_tables.erase(DefaultGroup);
    RegisterLocalizationFiles(Orrin::Format(DefaultFileFormat, m_localeId), DefaultGroup);
    // The default locale's file is loaded second, so it only fills keys the chosen language lacks.
    if (m_localeId != DefaultLocale)
        RegisterLocalizationFiles(Orrin::Format(DefaultFileFormat, DefaultLocale), DefaultGroup);
}

int LocaleMgr::LuaGetLocaleString(lua_State* L)
{
    LocaleMgr& self = Self(L);
    std::string key = Text(L, 2);
    // The native form's list of values has no Lua form: only nil may stand there.
    if (!lua_isnoneornil(L, 3))
        luaL_argerror(L, 3, "no values may be given here");
    return PushText(L, self.GetLocaleString(key));
}

int LocaleMgr::LuaGetLocaleStringFromLua(lua_State* L)
{
    LocaleMgr& self = Self(L);
    std::string key = Text(L, 2);
    // The values are optional here: nil gives none.
    auto values = ValuesArgument(L, 3);
    return PushText(L, self.GetString(key, DefaultGroup, values));
}

int LocaleMgr::LuaGetLocaleStringFromLuaByKey(lua_State* L)
{
    LocaleMgr& self = Self(L);
    std::string key = Text(L, 2);
    // The arguments are the object, the key, the group, then the optional values table.
    std::string group = Text(L, 3);
    auto values = ValuesArgument(L, 4);
    return PushText(L, self.GetString(key, group, values));
}

void LocaleMgr::RegisterLua(lua_State* L)
{
    // The constructor makes a separate LocaleMgr with no id and no tables, apart from the
    // component GetLocaleMgr returns. The three C functions read the object from argument 1.
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetLocaleMgr", &GetFrameworkLocaleMgr)
        .beginClass<LocaleMgr>("LocaleMgr")
        .addConstructor<void (*)()>()
        .addCFunction("GetLocaleString", &LocaleMgr::LuaGetLocaleString)
        .addCFunction("GetLocaleStringFromLua", &LocaleMgr::LuaGetLocaleStringFromLua)
        .addCFunction("GetLocaleStringFromLuaByKey", &LocaleMgr::LuaGetLocaleStringFromLuaByKey)
        .addFunction("GetLocaleID", &LocaleMgr::GetLocaleID)
        .addFunction("RegisterLocalizationFiles", &LocaleMgr::RegisterLocalizationFiles)
        .addFunction("UnregisterLocalizationFiles", &LocaleMgr::UnregisterLocalizationFiles)
        .addFunction("ResetSettingStrings", &LocaleMgr::ResetSettingStrings)
        .addFunction("SetLocale", &LocaleMgr::SetLocale)
        .endClass()
        .endNamespace();
}
}
