/*
 * Tests of the stream input layer, checked without a network. They build the connection options
 * into an FFmpeg dictionary and read each entry back. They turn error codes into status texts,
 * compared against FFmpeg's own descriptions. They check that inputs which cannot be opened return
 * an error and leave the context pointer null.
 */
#include <SrtStream/SrtStreamInput.h>

#include <gtest/gtest.h>

#include <string>

extern "C"
{
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

using namespace Selvane;

namespace
{
// An absent key reads as "(missing)", so a failed comparison prints a readable value instead of a
// null.
std::string Option(AVDictionary* options, const char* key)
{
    const AVDictionaryEntry* entry = av_dict_get(options, key, nullptr, 0);
    return entry ? entry->value : "(missing)";
}

TEST(SrtStreamInputTest, ConnectionOptionsAreClampedAndWrittenInMicroseconds)
{
    struct Case
    {
        int timeoutMs, latencyMs;
        const char* timeout;
        const char* connectTimeout; // the SRT connect's own, in milliseconds
        const char* latency;
    };
    // Example: 500 ms is raised to 1000 ms, written as "1000000" microseconds, and a latency of 10
    // becomes 20. A 200000 ms timeout is lowered to 120000 and a latency of 9000 to 5000.
    const Case cases[] = {
        {5000, 120, "5000000", "5000", "120000"},
        {500, 10, "1000000", "1000", "20000"},
        {200000, 9000, "120000000", "120000", "5000000"},
    };
    for (const Case& c : cases)
    {
        AVDictionary* options = nullptr;
        BuildStreamOptions(&options, c.timeoutMs, c.latencyMs);
        EXPECT_EQ(Option(options, "timeout"), c.timeout);
        EXPECT_EQ(Option(options, "rw_timeout"), c.timeout);
        EXPECT_EQ(Option(options, "connect_timeout"), c.connectTimeout);
        EXPECT_EQ(Option(options, "latency"), c.latency);
        EXPECT_EQ(Option(options, "mode"), "caller");
        EXPECT_EQ(Option(options, "linger"), "0");
        EXPECT_EQ(Option(options, "probesize"), "32768");
        EXPECT_EQ(Option(options, "analyzeduration"), "100000");
        // BuildStreamOptions fills a fresh dictionary each case; it is freed here so cases do not
        // share entries.
        av_dict_free(&options);
    }
}

TEST(SrtStreamInputTest, ErrorTextsNameTheFailure)
{
    EXPECT_EQ(FormatStreamError(-138), "SRT connection failed (stream offline or unreachable, error -138)");
    char eof[64] = {};
    av_strerror(AVERROR_EOF, eof, sizeof eof);
    // For a code FFmpeg describes, the text is FFmpeg's own, so the check holds whatever the
    // library's wording.
    EXPECT_EQ(FormatStreamError(AVERROR_EOF), eof);
    char undescribed[64] = {};
    av_strerror(-150, undescribed, sizeof undescribed);
    // This code has only FFmpeg's generic description; the assertion makes sure of that before
    // checking the wrapped form.
    ASSERT_NE(std::string(undescribed).find("Error number"), std::string::npos);
    EXPECT_EQ(FormatStreamError(-150), "FFmpeg error -150 (" + std::string(undescribed) + ")");
    EXPECT_EQ(FormatInt64(-9000000000LL), "-9000000000");
}

TEST(SrtStreamInputTest, AnAddressThatCannotBeOpenedLeavesNoContext)
{
    InitStreamNetworking();
    // A non-null context is passed in so the later check shows that a failed open sets it back to
    // null.
    AVFormatContext* context = avformat_alloc_context();
    EXPECT_EQ(OpenStreamInput(&context, "", nullptr), AVERROR(EINVAL));
    EXPECT_EQ(OpenStreamInput(nullptr, "file:/nowhere", nullptr), AVERROR(EINVAL));
    EXPECT_LT(OpenStreamInput(&context, "file:/nonexistent/stream.ts", nullptr), 0);
    EXPECT_EQ(context, nullptr);
    // Closing a null context must be harmless.
    CloseStreamInput(&context); // nothing to close
    EXPECT_EQ(FindStreamInfo(nullptr, 0), AVERROR(EINVAL));
}

TEST(SrtStreamInputTest, AFileThatIsNoStreamFailsToOpen)
{
    std::string path = testing::TempDir() + "/not-a-stream.ts";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("this is plain text, not a transport stream", file);
    std::fclose(file);
    AVFormatContext* context = nullptr;
    EXPECT_LT(OpenStreamInput(&context, "file:" + path, nullptr), 0);
    EXPECT_EQ(context, nullptr);
    std::remove(path.c_str());
}
}
