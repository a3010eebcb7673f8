/*
 * Checks TransferBounds, which is installed on a curl handle with limits and a clock and hands
 * body pieces to a sink. After curl_easy_perform it reports why it stopped, how many bytes it
 * passed on and a failure message. Perform wires this up on a fresh handle with decoding of any
 * content encoding turned on. By default the sink only counts the bytes it keeps. The server
 * counts the bytes it streams, so tests can prove that a stopped transfer stopped reading.
 */
#include "transfer/TransferBounds.h"

#include "transfer/CurlSetup.h"

#include "TestSupport/HttpTestServer.h"
#include "TestSupport/ZipBuilder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace
{
using TestSupport::HttpReply;
using TestSupport::HttpStream;

// 1048576 bytes, the figure the size-limit failure message quotes.
constexpr std::uint64_t kMiB = 1u << 20;
// What loopback socket buffers may still carry after the client has stopped reading.
constexpr std::uint64_t kSocketSlack = 32 * kMiB;

struct BoundedOutcome
{
    CURLcode result = CURLE_OK;
    std::string failure;
    transfer::TransferBounds::Stop stop = transfer::TransferBounds::Stop::None;
    std::uint64_t received = 0;
    std::uint64_t kept = 0;
};

// An empty sink is falsy, so Perform then counts into outcome.kept instead. The counting lambda
// captures outcome by reference, and outcome outlives curl_easy_perform.
BoundedOutcome Perform(const std::string& url, transfer::TransferLimits limits, transfer::TransferClock clock = {},
    transfer::TransferBounds::Sink sink = {})
{
    transfer::CurlHandle handle(transfer::NewCurlHandle(url));
    // The empty string makes libcurl offer every encoding it supports and decode the body, so the
    // gzip case reaches the bounds already unpacked.
    curl_easy_setopt(handle.get(), CURLOPT_ACCEPT_ENCODING, "");
    transfer::TransferBounds bounds(limits, std::move(clock));
    BoundedOutcome outcome;
    bounds.Install(handle.get(), sink ? sink : [&](const char*, std::size_t size) {
        outcome.kept += size;
        return true;
    });
    outcome.result = curl_easy_perform(handle.get());
    // Failure is given the curl result so it can word the message for the way the transfer ended.
    outcome.failure = bounds.Failure(outcome.result);
    outcome.stop = bounds.StoppedBy();
    outcome.received = bounds.Received();
    return outcome;
}

class TransferBoundsSlowTest : public testing::Test
{
protected:
    TestSupport::HttpTestServer server;
};

TEST_F(TransferBoundsSlowTest, BodyPastTheLimitEndsTheTransferAndIsNotHandedOn)
{
    using Stop = transfer::TransferBounds::Stop;
    const std::uint64_t limit = kMiB;
    struct Case
    {
        const char* name;
        HttpReply reply;
        CURLcode result;
        Stop stop;
        std::uint64_t kept;
    };
    HttpReply exact;
    exact.stream = HttpStream{limit};
    HttpReply announcedTooMuch;
    // The server announces 2 GiB but only means to stream 1 GiB. The announced length alone is
    // over the limit, so curl refuses the answer before any body arrives: kept stays 0, and the
    // bounds report Stop::None because they did not stop it.
    announcedTooMuch.stream = HttpStream{1024 * kMiB};
    announcedTooMuch.headers = {{"Content-Length", std::to_string(2048 * kMiB)}};
    HttpReply endless;
    endless.stream = HttpStream{};
    HttpReply oneByteOver;
    oneByteOver.stream = HttpStream{limit + 1};
    // A close-delimited body has no length up front, so the limit can only be found by counting
    // the bytes as they arrive.
    oneByteOver.closeDelimited = true;
    // 64 MiB of zeros packed into some 64 KiB: the limit counts what unpacks.
    HttpReply packed;
    packed.body = TestSupport::Gzip(std::string(64 * kMiB, '\0'));
    packed.headers = {{"Content-Encoding", "gzip"}};
    const Case cases[] = {
        {"exactly the limit", exact, CURLE_OK, Stop::None, limit},
        {"announcing 2 GiB", announcedTooMuch, CURLE_FILESIZE_EXCEEDED, Stop::None, 0},
        {"endless without a length", endless, CURLE_WRITE_ERROR, Stop::BodyTooLarge, limit},
        {"one byte over without a length", oneByteOver, CURLE_WRITE_ERROR, Stop::BodyTooLarge, limit},
        {"compressed, unpacking past it", packed, CURLE_WRITE_ERROR, Stop::BodyTooLarge, limit},
    };
    for (const auto& c : cases)
    {
        server.Route("GET", "/body", c.reply);
        const auto before = server.StreamedBytes();
        const auto outcome = Perform(server.Url("/body"), {limit, {}});
        EXPECT_EQ(c.result, outcome.result) << c.name << ": " << curl_easy_strerror(outcome.result);
        EXPECT_EQ(c.stop, outcome.stop) << c.name;
        // Whole pieces only: nothing of the piece that passes the limit.
        EXPECT_LE(outcome.kept, c.kept) << c.name;
        // Kept must be no more than 256 KiB short of the expected count. With the 1 MiB limit that
        // means more than 786432 bytes, which allows at most one dropped piece.
        EXPECT_GT(outcome.kept + 256 * 1024, c.kept) << c.name;
        // Received counts only what was handed to the sink, so the dropped piece is not in it.
        EXPECT_EQ(outcome.kept, outcome.received) << c.name;
        if (c.result != CURLE_OK)
        {
            // Only failing cases have a message. Exactly the limit succeeds.
            EXPECT_EQ("the answer is larger than the 1048576 bytes allowed", outcome.failure) << c.name;
        }
        // The server is not read to its end.
        EXPECT_LT(server.StreamedBytes() - before, limit + kSocketSlack) << c.name;
    }
}

TEST_F(TransferBoundsSlowTest, SinkRefusalFailsAsAWriteErrorInItsOwnWords)
{
    HttpReply reply;
    reply.body = "refused";
    server.Route("GET", "/x", reply);
    // The sink refuses the first piece. curl reports a write error, but the bounds did not stop
    // the transfer, so the message comes from the refusal.
    const auto outcome = Perform(server.Url("/x"), {}, {}, [](const char*, std::size_t) { return false; });
    EXPECT_EQ(CURLE_WRITE_ERROR, outcome.result);
    EXPECT_EQ(transfer::TransferBounds::Stop::None, outcome.stop);
    EXPECT_NE(std::string::npos, outcome.failure.find("writing")) << outcome.failure;
}

// A server that sends a byte every 100 ms never trips the low-speed abort; the
// deadline, read from a clock the test moves, ends it.
TEST_F(TransferBoundsSlowTest, DeadlineEndsATransferThatKeepsTrickling)
{
    HttpReply trickle;
    // No total length, one byte per piece, and a 100 ms pause between pieces. That pace keeps the
    // transfer above any low-speed abort.
    trickle.stream = HttpStream{std::nullopt, 1, std::chrono::milliseconds(100)};
    server.Route("GET", "/trickle", trickle);
    std::atomic<int> ahead{0}; // minutes the test clock is ahead of the real one
    auto clock = [&] { return std::chrono::steady_clock::now() + std::chrono::minutes(ahead.load()); };
    const auto started = std::chrono::steady_clock::now();
    // A body limit of 0 does not cut the trickle off, since at least one byte is received and the
    // stop is the deadline. The deadline is 10 minutes, which is 600 s.
    const auto outcome = Perform(server.Url("/trickle"), {0, std::chrono::minutes(10)}, clock,
        [&](const char*, std::size_t) {
            ahead = 11; // past the deadline once the body flows
            return true;
        });
    // The deadline is enforced from libcurl's progress callback, so the transfer ends as aborted
    // by callback.
    EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, outcome.result);
    EXPECT_EQ(transfer::TransferBounds::Stop::DeadlinePassed, outcome.stop);
    EXPECT_EQ("no complete answer within 600 s", outcome.failure);
    EXPECT_GE(outcome.received, 1u);
    // Ending in under 5 real seconds shows that the moved clock, not real time, passed the
    // deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(TransferBoundsSlowTest, TransferWithinTheDeadlineIsUntouched)
{
    HttpReply reply;
    reply.stream = HttpStream{5, 1, std::chrono::milliseconds(20)};
    server.Route("GET", "/slow", reply);
    // Five one-byte pieces 20 ms apart take about 100 ms, far inside the 10 000 ms deadline.
    const auto outcome = Perform(server.Url("/slow"), {0, std::chrono::milliseconds(10'000)});
    EXPECT_EQ(CURLE_OK, outcome.result) << outcome.failure;
    EXPECT_EQ(5u, outcome.kept);
}
}
