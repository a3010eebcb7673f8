/*
 * Checks how the user's locale name and numeric id are read from LC_ALL, LC_MESSAGES and LANG. The
 * fixture saves and clears those three variables before each test and puts them back after it.
 * Each case therefore sees only what it sets, and the host's environment is left as it was.
 */
#include "os/Locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace
{
class LocaleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        {
            const char* value = std::getenv(name);
            // A variable that was unset is saved as nullopt, so TearDown unsets it rather than
            // setting it to an empty string.
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(LocaleTest, NameAndIdFromTheEnvironment)
{
    struct Case
    {
        const char* variable;
        const char* value;
        const char* name;
        unsigned id;
    };
    // Encoding and modifier suffixes are dropped from the name. C.UTF-8 gives en_US, and an
    // unknown name is kept as it is but gets en_US's id 1033.
    for (const Case& c : {Case{"LANG", "zh_TW.UTF-8", "zh_TW", 1028}, Case{"LANG", "zh_CN.UTF-8", "zh_CN", 2052},
             Case{"LC_ALL", "en_GB.UTF-8@euro", "en_GB", 2057}, Case{"LC_MESSAGES", "ja_JP", "ja_JP", 1041},
             Case{"LANG", "C.UTF-8", "en_US", 1033}, Case{"LANG", "xx_YY", "xx_YY", 1033}})
    {
        setenv(c.variable, c.value, 1);
        EXPECT_EQ(c.name, os::GetUserDefaultLocaleName()) << c.value;
        EXPECT_EQ(c.id, os::GetUserDefaultLCID()) << c.value;
        // Unset before the next case so that a leftover LC_ALL cannot win over the next case's
        // LANG.
        unsetenv(c.variable);
    }
}

TEST_F(LocaleTest, LcAllWinsOverLang)
{
    setenv("LANG", "en_US.UTF-8", 1);
    setenv("LC_ALL", "zh_TW.UTF-8", 1);
    EXPECT_EQ(1028u, os::GetUserDefaultLCID());
}

TEST_F(LocaleTest, NothingSetIsEnglish)
{
    EXPECT_EQ("en_US", os::GetUserDefaultLocaleName());
}
}
