/*
 * Tests UserDefault's saving and loading through an XML file, with the writable path pointed at
 * each test's own folder and the singleton destroyed before and after each test so every test
 * starts from the file. Set values stay in memory until flush writes them, and destroyInstance
 * followed by getInstance acts as the next run of the program. The cases cover XML-special text,
 * blanks and line ends, an unreadable file set aside, and a write that keeps failing.
 */
#include "EngineTestFolder.h"

#include "cocos2d/FileUtils.h"
#include "cocos2d/UserDefault.h"
#include "os/DebugOutput.h"

#include <filesystem>
#include <string>
#include <vector>

namespace
{
using cocos2d::FileUtils;
using cocos2d::UserDefault;

class UserDefaultTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Saved here and restored in TearDown so tests run afterwards see the original writable
        // path.
        m_savedWritable = FileUtils::getInstance()->getWritablePath();
        FileUtils::getInstance()->setWritablePath(folder.str() + "writable");
        // Drops any instance left by an earlier test, which would still hold the old path and
        // values.
        UserDefault::destroyInstance();
    }
    void TearDown() override
    {
        UserDefault::destroyInstance();
        FileUtils::getInstance()->setWritablePath(m_savedWritable);
    }

    EngineTestFolder folder;

private:
    std::string m_savedWritable;
};

TEST_F(UserDefaultTest, FlushedValuesAreReadBackByTheNextRun)
{
    auto* settings = UserDefault::getInstance();
    EXPECT_EQ("", settings->getStringForKey("LOGIN_ACCOUNT"));
    EXPECT_EQ("fallback", settings->getStringForKey("LOGIN_ACCOUNT", "fallback"));
    // Angle brackets, an ampersand and quotes must survive writing to XML and reading back.
    settings->setStringForKey("LOGIN_ACCOUNT", "player <one> & \"two\"");
    settings->setStringForKey("LANGUAGE_SETTING", "tw");
    settings->setStringForKey("empty", "");
    settings->setIntegerForKey("LAST_LOGIN_TYPE", -3);
    settings->setBoolForKey("muted", true);
    EXPECT_TRUE(settings->flush());
    EXPECT_EQ(folder.str() + "writable/UserDefault.xml", UserDefault::getXMLFilePath());

    UserDefault::destroyInstance();
    settings = UserDefault::getInstance();
    EXPECT_EQ("player <one> & \"two\"", settings->getStringForKey("LOGIN_ACCOUNT"));
    EXPECT_EQ("tw", settings->getStringForKey("LANGUAGE_SETTING"));
    // A stored empty string counts as present, so the default is not returned.
    EXPECT_EQ("", settings->getStringForKey("empty", "not this"));
    EXPECT_EQ(-3, settings->getIntegerForKey("LAST_LOGIN_TYPE"));
    EXPECT_TRUE(settings->getBoolForKey("muted"));
    EXPECT_EQ(7, settings->getIntegerForKey("missing", 7));
    EXPECT_EQ(1u, folder.fileCount()); // only the settings file: no temporary file left
}

TEST_F(UserDefaultTest, BlanksAndLineEndsComeBackAsStored)
{
    // Leading and trailing blanks, a lone CR, a lone LF and CR LF pairs must all come back byte
    // for byte.
    const std::vector<std::string> values{
        " ", "\t", "\n", "  two leading", "trailing  ", "a\r\nb", "\r", "{\r\n  \"k\": 1\r\n}"};
    auto* settings = UserDefault::getInstance();
    for (std::size_t i = 0; i < values.size(); ++i)
        settings->setStringForKey(" key " + std::to_string(i), values[i]);
    ASSERT_TRUE(settings->flush());

    UserDefault::destroyInstance();
    settings = UserDefault::getInstance();
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(values[i], settings->getStringForKey(" key " + std::to_string(i), "missing")) << i;
}

TEST_F(UserDefaultTest, UnflushedValuesAreNotWritten)
{
    UserDefault::getInstance()->setStringForKey("k", "v");
    UserDefault::destroyInstance();
    // Without flush the value never reached the file, so the next instance reads nothing.
    EXPECT_EQ("", UserDefault::getInstance()->getStringForKey("k"));
}

TEST_F(UserDefaultTest, UnreadableFileIsKeptAsideAndSettingsStartEmpty)
{
    // The root element is never closed, so this file cannot be parsed.
    folder.write("writable/UserDefault.xml", "<userDefaultRoot><item key=\"a\">1</item>");
    std::string log;
    auto previous = os::SetDebugOutputSink([&](std::string_view text) { log += text; });
    auto* settings = UserDefault::getInstance();
    os::SetDebugOutputSink(std::move(previous));
    EXPECT_NE(std::string::npos, log.find("cannot be read"));
    EXPECT_EQ("", settings->getStringForKey("a"));
    // The unreadable content is kept under the name with ".bad" added instead of being
    // overwritten.
    EXPECT_EQ("<userDefaultRoot><item key=\"a\">1</item>", folder.read("writable/UserDefault.xml.bad"));

    settings->setStringForKey("b", "2");
    EXPECT_TRUE(settings->flush());
    UserDefault::destroyInstance();
    EXPECT_EQ("2", UserDefault::getInstance()->getStringForKey("b"));
}

// A folder where the file must go stops every write, for root too. Each flush
// fails, but the log says so once, with the system's reason; a write that
// succeeds later starts the telling anew.
TEST_F(UserDefaultTest, AFileThatCannotBeWrittenIsToldOnceWithTheReason)
{
    // Writing in_the_way makes UserDefault.xml a folder, so opening it as a file fails.
    folder.write("writable/UserDefault.xml/in_the_way", "");
    std::string log;
    auto previous = os::SetDebugOutputSink([&](std::string_view text) { log += text; });
    auto* settings = UserDefault::getInstance();
    for (const char* value : {"1", "2", "3"})
    {
        settings->setStringForKey("k", value);
        EXPECT_FALSE(settings->flush());
    }
    // The text after the path is the system's reason for the failure.
    const std::string told = "UserDefault: cannot write \"" + folder.str() + "writable/UserDefault.xml\": Is a directory";
    EXPECT_NE(std::string::npos, log.find(told)) << log;
    // The first and last occurrence being the same means the three failed flushes logged exactly
    // one message.
    EXPECT_EQ(log.find("cannot write"), log.rfind("cannot write")) << log;

    std::filesystem::remove_all(folder.path() / "writable/UserDefault.xml");
    // With the folder gone the flush succeeds, which starts the telling anew.
    EXPECT_TRUE(settings->flush());
    std::filesystem::remove(folder.path() / "writable/UserDefault.xml");
    std::filesystem::create_directories(folder.path() / "writable/UserDefault.xml/in_the_way");
    settings->setStringForKey("k", "4");
    EXPECT_FALSE(settings->flush());
    os::SetDebugOutputSink(std::move(previous));
    // The folder is back after a success, so a second message must appear.
    EXPECT_NE(log.find("cannot write"), log.rfind("cannot write")) << "told again after a success";
}
}
