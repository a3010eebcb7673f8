/*
 * Reads the user's locale name from LC_ALL, LC_MESSAGES and LANG in that order and maps it to a
 * Windows locale id; GetUserDefaultLCID rereads the environment on every call.
 */
#include "os/Locale.h"

#include <cstdlib>
#include <map>

namespace os
{
std::string GetUserDefaultLocaleName()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const char* value = std::getenv(variable);
        if (!value || !*value)
            continue;
        std::string name(value);
        // Drops the codeset and the modifier: "zh_TW.UTF-8@x" gives "zh_TW".
        name = name.substr(0, name.find_first_of(".@"));
        // C or POSIX ends the search instead of moving on, so LANG=zh_TW is not used under
        // LC_ALL=C.
        if (name == "C" || name == "POSIX")
            break;
        return name;
    }
    return "en_US";
}

unsigned GetUserDefaultLCID()
{
    static const std::map<std::string, unsigned> ids{{"zh_TW", 1028}, {"zh_CN", 2052}, {"zh_HK", 3076}, {"zh_SG", 4100},
        {"zh_MO", 5124}, {"en_US", 1033}, {"en_GB", 2057}, {"ja_JP", 1041}, {"ko_KR", 1042}, {"fr_FR", 1036},
        {"de_DE", 1031}, {"es_ES", 3082}, {"it_IT", 1040}, {"pt_BR", 1046}, {"ru_RU", 1049}, {"th_TH", 1054},
        {"vi_VN", 1066}, {"id_ID", 1057}};
    auto found = ids.find(GetUserDefaultLocaleName());
    return found == ids.end() ? 1033 : found->second;
}
}
