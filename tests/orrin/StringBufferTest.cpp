/*
 * Checks that StringBuffer copies text into a fixed char array with room for the stated length
 * plus a terminator, cutting longer text and tracing a warning. AssignSecret traces the lengths
 * but never the text.
 */
#include "Orrin/StringBuffer.h"

#include "TestSupport/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
TEST(StringBufferTest, FitsOrIsCutWithAWarning)
{
    // 17 bytes: 16 characters plus the terminating zero the buffer writes.
    char field[17];
    Orrin::StringBuffer buffer(field, 16);
    {
        TestSupport::TraceCapture capture;
        buffer.Assign("exactly16chars!!");
        EXPECT_EQ(16u, buffer.GetLength());
        EXPECT_STREQ("exactly16chars!!", field);
        EXPECT_TRUE(capture.LevelLines().empty());
    }
    {
        TestSupport::TraceCapture capture;
        buffer.Assign("twenty characters!!!");
        EXPECT_EQ(16u, buffer.GetLength());
        EXPECT_STREQ("twenty character", field);
        // Each line starts with its trace level; the cut text is reported in full together with
        // both lengths.
        EXPECT_EQ(
            (std::vector<std::string>{"3 WARNING: Orrin::StringBuffer::Assign - String length overrun the buffer size",
                "2   inputString: twenty characters!!!", "2   length: 20, maxLength: 16"}),
            capture.LevelLines());
    }
    buffer.Assign("");
    EXPECT_EQ(0u, buffer.GetLength());
    EXPECT_STREQ("", field);
}

TEST(StringBufferTest, SecretsNeverReachTheTrace)
{
    char password[15];
    Orrin::StringBuffer buffer(password, 14);
    TestSupport::TraceCapture capture;
    buffer.AssignSecret("correct horse battery staple");
    EXPECT_EQ(14u, buffer.GetLength());
    EXPECT_STREQ("correct horse ", password);
    // The secret's warning has two lines instead of Assign's three, because the inputString line
    // is left out.
    const std::vector<std::string> lines = capture.LevelLines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("2   length: 28, maxLength: 14", lines[1]);
    for (const std::string& line : lines)
        EXPECT_EQ(std::string::npos, line.find("horse")) << line;
}
}
