/*
 * Tests SettingXML, which parses a settings document and selects one section under the root by its
 * tag, and IsXmlDocument, which tells whether a text parses as XML. The sample holds a production
 * section and two testing sections. That lets lookups be checked against keys that are absent from
 * a section, repeated in it, or shared across sections.
 */
#include "Selvane/SettingXML.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Selvane::SettingXML;

const char settings[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Settings>
  <production>
    <loginIP>10.0.0.1</loginIP>
    <patch>https://cdn.velmora.example/patch/ https://cdn.velmora.example/again</patch>
  </production>
  <testing>
    <loginIP>  192.168.0.7 </loginIP>
    <loginIP>second</loginIP>
    <registerUrl>https://web.example/register?a=1&amp;b=2</registerUrl>
    <gameId><value>7</value></gameId>
    <avatar></avatar>
  </testing>
  <testing>
    <loginIP>from the second testing section</loginIP>
  </testing>
</Settings>)";

TEST(SettingXMLTest, LooksUpTheFirstElementOfAKeyInTheSelectedSection)
{
    SettingXML setting;
    ASSERT_TRUE(setting.Load(settings, "testing"));
    EXPECT_EQ("testing", setting.GetTag());

    struct Case
    {
        const char* key;
        const char* value;
    };
    // Only the first testing section is searched, which is why its second loginIP and the later
    // section's value never show.
    const Case cases[] = {
        {"loginIP", "  192.168.0.7 "},                           // white space untouched, first element wins
        {"registerUrl", "https://web.example/register?a=1&b=2"}, // entities decoded
        {"LoginIP", ""},                                         // keys are case-sensitive
        {"patch", ""},                                           // another section's key
        {"gameId", ""},                                          // child elements, no text
        {"avatar", ""},                                          // no text
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value, setting.GetTagData(c.key)) << c.key;
}

TEST(SettingXMLTest, ALoadThatFindsNoSectionSelectsNoneAndKeepsTheTag)
{
    SettingXML setting;
    // Before any Load the tag is production and every lookup gives the empty string.
    EXPECT_EQ("production", setting.GetTag());
    EXPECT_EQ("", setting.GetTagData("loginIP")); // nothing loaded yet

    ASSERT_TRUE(setting.Load(settings, "production"));
    EXPECT_EQ("10.0.0.1", setting.GetTagData("loginIP"));

    // When the section is not found, Load returns false and clears the data but keeps the previous
    // tag.
    EXPECT_FALSE(setting.Load(settings, "cloudTesting"));
    EXPECT_EQ("production", setting.GetTag());
    EXPECT_EQ("", setting.GetTagData("loginIP"));

    ASSERT_TRUE(setting.Load(settings, "testing"));
    // Empty, unclosed, non-XML and mismatched texts all fail the same way: Load returns false, the
    // tag is kept and the data is cleared.
    for (const char* broken : {"", "<Settings><testing>", "not xml", "<a></b>"})
    {
        EXPECT_FALSE(setting.Load(broken, "testing")) << broken;
        EXPECT_EQ("testing", setting.GetTag());
        EXPECT_EQ("", setting.GetTagData("loginIP")) << broken;
    }
}

TEST(SettingXMLTest, RecognisesXmlDocuments)
{
    EXPECT_TRUE(Selvane::IsXmlDocument(settings));
    EXPECT_TRUE(Selvane::IsXmlDocument("<a/>"));
    EXPECT_FALSE(Selvane::IsXmlDocument(""));
    // Unclosed elements are rejected, so a truncated settings text or an HTML error page is not
    // taken as XML.
    EXPECT_FALSE(Selvane::IsXmlDocument("<Settings><production>"));
    EXPECT_FALSE(Selvane::IsXmlDocument("<html>502 Bad Gateway"));
}
}
