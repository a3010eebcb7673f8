#pragma once

#include <map>
#include <mutex>
#include <string>

namespace cocos2d
{
// The user's settings: texts by key, kept in "UserDefault.xml" under the
// writable folder. Read when first used; flush writes them (beside the file,
// then renamed into place). Safe to use from any thread.
class UserDefault
{
public:
    static UserDefault* getInstance();
    // Forgets the settings in memory; the next getInstance reads the file again.
    static void destroyInstance();

    std::string getStringForKey(const std::string& key, const std::string& defaultValue = "");
    int getIntegerForKey(const std::string& key, int defaultValue = 0);
    bool getBoolForKey(const std::string& key, bool defaultValue = false);
    void setStringForKey(const std::string& key, const std::string& value);
    void setIntegerForKey(const std::string& key, int value);
    void setBoolForKey(const std::string& key, bool value);

    // Writes the settings when they changed; false when the file cannot be
    // written, which the log tells once with the system's reason.
    bool flush();

    static std::string getXMLFilePath();

private:
    UserDefault();

    std::mutex m_mutex;
    std::string m_path;
    std::map<std::string, std::string> m_values;
    bool m_dirty = false;
    bool m_writeFailureTold = false;
};
}
