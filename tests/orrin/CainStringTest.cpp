/*
 * Checks that Orrin::CainString compares and orders texts without regard to letter case while
 * keeping its own bytes, so it can key a std::map that is looked up in any case.
 */
#include "Orrin/CainString.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{
TEST(CainStringTest, ComparesWithoutLetterCase)
{
    const Orrin::CainString key("ConnectTimeout");
    EXPECT_TRUE(key == "CONNECTTIMEOUT");
    EXPECT_TRUE(key == std::string("connecttimeout"));
    EXPECT_TRUE(std::string("connectTIMEOUT") == key);
    EXPECT_FALSE(key == "ConnectTimeou");
    EXPECT_FALSE(key == "ConnectTimeouts");
    EXPECT_EQ("ConnectTimeout", key.ToString()) << "keeps its own bytes";

    // ordered by the upper-cased characters, a shorter text before a longer one
    EXPECT_LT(Orrin::CainString("abc"), Orrin::CainString("ABD"));
    EXPECT_LT(Orrin::CainString("ab"), Orrin::CainString("ABC"));
    // Compared in lower case, '_' (0x5F) would sort before 'z' (0x7A); upper-casing puts 'Z'
    // (0x5A) first instead.
    EXPECT_LT(Orrin::CainString("Z"), Orrin::CainString("_")) << "'Z' 0x5A before '_' 0x5F, as upper case";

    std::map<Orrin::CainString, int> section{{"NumSocketBuffers", 30}};
    EXPECT_EQ(1u, section.count("numsocketbuffers"));
    EXPECT_EQ(30, section.at(Orrin::CainString(std::string("NUMSOCKETBUFFERS"))));
}
}
