/*
 * Checks that ContentHosts::FromEnvironment takes each environment override only when it passes
 * its check and otherwise keeps the value of a default-built ContentHosts, and that HostOf strips
 * the scheme from an origin. The fixture clears all five variables after each test, so no override
 * carries into the next.
 */
#include "Selvane/ContentHosts.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
class ContentHostsTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // TearDown follows every test body even when an expectation fails, so the unsetting always
        // happens.
        for (const char* name : {"VELMORA_CONTENT_HOST", "VELMORA_TEST_CONTENT_HOST", "VELMORA_CLOUD_TEST_CONTENT_HOST",
                 "VELMORA_BACKUP_HOST", "VELMORA_CONTENT_FOLDER"})
            ::unsetenv(name);
    }
};

TEST_F(ContentHostsTest, TakesWellFormedOverridesFromTheEnvironment)
{
    Selvane::ContentHosts defaults;
    ::setenv("VELMORA_CONTENT_HOST", "http://127.0.0.1:8080", 1);
    ::setenv("VELMORA_TEST_CONTENT_HOST", "ftp://127.0.0.1", 1);         // not http or https
    ::setenv("VELMORA_CLOUD_TEST_CONTENT_HOST", "https://host/path", 1); // not an origin
    ::setenv("VELMORA_BACKUP_HOST", "https://backup.test", 1);
    ::setenv("VELMORA_CONTENT_FOLDER", "../elsewhere", 1);

    auto hosts = Selvane::ContentHosts::FromEnvironment();
    EXPECT_EQ("http://127.0.0.1:8080", hosts.content);
    EXPECT_EQ(defaults.test, hosts.test);
    EXPECT_EQ(defaults.cloudTest, hosts.cloudTest);
    EXPECT_EQ("https://backup.test", hosts.backup);
    // The folder '../elsewhere' is refused and the default kept, while the plain name 'demo' below
    // is taken as given.
    EXPECT_EQ(defaults.contentFolder, hosts.contentFolder);

    ::setenv("VELMORA_CONTENT_FOLDER", "demo", 1);
    EXPECT_EQ("demo", Selvane::ContentHosts::FromEnvironment().contentFolder);
}

TEST(ContentHostsNamesTest, HostOfAnOriginIsEverythingAfterTheScheme)
{
    EXPECT_EQ("cdn.velmora.example", Selvane::HostOf("https://cdn.velmora.example"));
    EXPECT_EQ("127.0.0.1:8080", Selvane::HostOf("http://127.0.0.1:8080"));
}
}
