#pragma once

#include "Selvane/IComp.h"

#include "cocos2d/Value.h"

#include <map>
#include <string>
#include <vector>

struct lua_State;

namespace Selvane
{
// Component 7: the client's display language and the scripts' translated
// texts. The language is chosen once, from the application's language on the
// first start, and kept under "LANGUAGE_SETTING". Texts live in string tables
// by group; the default group "Quorvel" holds the client's own texts of the
// chosen language, with the Traditional Chinese texts filling the keys it
// lacks. Tables outlive scene changes. Main thread only.
class LocaleMgr : public IComp, public ILuaBridge
{
public:
    static constexpr const char* SettingKey = "LANGUAGE_SETTING";
    static constexpr const char* DefaultGroup = "Quorvel";
    static constexpr const char* DefaultLocale = "tw";

    LocaleMgr() = default;

    // Waits for the file manager.
    bool CanInit() override;
    // Takes the stored language, or chooses and stores one, then loads the default group.
    void Init() override;
    void Start() override {}
    void Release() override {}
    void Register() override;

    // The text of the key in the group (made empty when missing): the key
    // itself when no table defines it; else its value with each "%s" filled
    // in turn by the values, then every backslash and the character after it
    // turned into one line feed.
    std::string GetString(const std::string& key, const std::string& group, const std::vector<std::string>& values);
    std::string GetLocaleString(const std::string& key) { return GetString(key, DefaultGroup, {}); }

    // 0 "en", 1 "tw", 2 "cn", 1 for any other id.
    int GetLocaleID() const;
    const std::string& GetLocale() const { return m_localeId; }
    // Sets the id only: nothing is stored and no table is reloaded.
    void SetLocale(const std::string& localeId) { m_localeId = localeId; }

    // A path holding ".xml" names the file; any other names a folder, in which
    // the file is "<locale id>/strings.xml". The file is looked for under the
    // writable folder first, then through the search paths. Keys the group
    // holds already keep their texts.
    void RegisterLocalizationFiles(const std::string& path, const std::string& group);
    void UnregisterLocalizationFiles(const std::string& group) { m_tables.erase(group); }
    // Reloads the default group for the current locale id.
    void ResetSettingStrings();

    bool HasGroup(const std::string& group) const { return m_tables.count(group) != 0; }

    // The locale id of an application language: 0 "en", 1 "cn", 2 "tw", any other "tw".
    static std::string LocaleOfLanguage(int language);

    // Registers "GetLocaleMgr" and the class "LocaleMgr" in the namespace Selvane.
    static void RegisterLua(lua_State* L);

private:
    static int LuaGetLocaleString(lua_State* L);
    static int LuaGetLocaleStringFromLua(lua_State* L);
    static int LuaGetLocaleStringFromLuaByKey(lua_State* L);

    std::string m_localeId;
    std::map<std::string, cocos2d::ValueMap> m_tables;
};
}
