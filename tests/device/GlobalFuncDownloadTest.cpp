/*
 * Drives the scripted DownloadAsync global through Lua against a local HTTP test server, then
 * checks what reaches disk, the calls log, the error sink and the component's pending list. The
 * fixture defines a Lua Request helper whose callbacks append tagged entries to the global calls
 * list. Each test routes replies on the server, starts downloads through Run, advances frames
 * until the completions appear, and then inspects the results. Callbacks are seen only after
 * Frames or FramesUntil run, so tests add a few frames after a completion before reading the log.
 */
#include "GlobalFuncCompFixture.h"

#include "Selvane/RunDownloads.h"

#include "TestSupport/HttpTestServer.h"
#include "TestSupport/ZipBuilder.h"

#include <gmock/gmock.h>

#include <cmath>

namespace
{
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Downloads against the scripted HTTP server. Each request records its calls
// in the Lua list "calls" as "complete <ok>" and "progress <ok> <share>".
class DownloadAsyncSlowTest : public GlobalFuncTest::Fixture
{
protected:
    // Sets up the Lua state that Download relies on, so it must run before any test issues a
    // request.
    DownloadAsyncSlowTest()
    {
        // The tag is prefixed to each entry so tests with several requests can tell whose callback
        // ran; a nil tag becomes '' and gives plain entries such as "complete true". The share p
        // is concatenated as Lua formats it, so a full share reads "progress true 1".
        EXPECT_EQ("", Run("calls = {}\n"
                          "function Request(url, path, tag)\n"
                          "  tag = tag or ''\n"
                          "  return { url = url, savePath = path,\n"
                          "    onComplete = function(ok) calls[#calls + 1] = tag .. 'complete ' .. tostring(ok) end,\n"
                          "    onProgress = function(ok, p)\n"
                          "      calls[#calls + 1] = tag .. 'progress ' .. tostring(ok) .. ' ' .. p end }\n"
                          "end"));
    }

    std::string Download(const std::string& url, const std::string& path, const std::string& tag = "")
    {
        // The url, path and tag are spliced into single-quoted Lua literals, so callers pass
        // values without quotes or backslashes.
        return Run("G:DownloadAsync(Request('" + url + "', '" + path + "', '" + tag + "'))");
    }

    // Waits until the list holds a "complete" call for every tag.
    bool WaitForCompletions(int count)
    {
        return FramesUntil([&] {
            // Counts every entry containing "complete", so tagged entries such as "first complete
            // true" count too.
            int completions = 0;
            for (const auto& call : List("calls"))
                completions += call.find("complete") != std::string::npos;
            // Uses >= so extra entries still end the wait.
            return completions >= count;
        });
    }

    // The calls without the progress reports of a running transfer.
    std::vector<std::string> Outcomes()
    {
        std::vector<std::string> outcomes;
        // Drops the "progress false <share>" reports, whose number depends on timing, and keeps
        // the completions and final "progress true 1" entries in order; a tag prefix does not stop
        // the match, since find looks anywhere.
        for (const auto& call : List("calls"))
            if (call.find("progress false") == std::string::npos)
                outcomes.push_back(call);
        return outcomes;
    }

    // Only the body is set; every other reply field keeps its default.
    static TestSupport::HttpReply Body(std::string body)
    {
        TestSupport::HttpReply reply;
        reply.body = std::move(body);
        return reply;
    }

    TestSupport::HttpTestServer server;
};

TEST_F(DownloadAsyncSlowTest, AFileArrivesWithRisingProgressThenCompleteThenFullProgress)
{
    // 3 MiB of incompressible bytes makes the transfer span several frames, so intermediate
    // progress reports appear.
    const std::string body = TestSupport::IncompressibleBytes(3 * 1024 * 1024);
    server.Route("GET", "/pack.bin", Body(body));

    ASSERT_EQ("", Download(server.Url("/pack.bin"), "packs/pack.bin"));
    ASSERT_TRUE(WaitForCompletions(1));
    // The extra frames let the final progress call land after onComplete, since the test expects
    // it as the last entry.
    Frames(3);

    EXPECT_EQ(body, Read("writable/packs/pack.bin"));
    std::vector<std::string> calls = List("calls");
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ("complete true", calls[calls.size() - 2]);
    EXPECT_EQ("progress true 1", calls.back());
    float last = 0;
    // i + 2 < size skips the last two entries; with 5 entries, i runs over 0, 1 and 2.
    for (std::size_t i = 0; i + 2 < calls.size(); ++i)
    {
        // rfind at position 0 is a prefix test, and substr(15) skips the 15 characters of
        // "progress false ", so "progress false 0.5" yields 0.5.
        ASSERT_EQ(0u, calls[i].rfind("progress false ", 0)) << calls[i];
        float share = std::stof(calls[i].substr(15));
        EXPECT_GE(share, last) << "progress falls back";
        EXPECT_LE(share, 1.0f);
        last = share;
    }
    EXPECT_THAT(Errors(), IsEmpty());
    EXPECT_THAT(comp->GetPendingDownloads(), IsEmpty());
}

TEST_F(DownloadAsyncSlowTest, AFailedDownloadIsReportedAndCallsOnlyOnCompleteFalse)
{
    // Existing content shows that a failed download does not truncate or replace the file.
    Write("writable/old.txt", "the old content");
    // No route: the server answers 404.
    ASSERT_EQ("", Download(server.Url("/missing.txt"), "old.txt"));
    ASSERT_TRUE(WaitForCompletions(1));
    Frames(3);

    EXPECT_THAT(Outcomes(), ElementsAre("complete false"));
    // The expected line carries the reason in parentheses, the -3 code and the url.
    EXPECT_THAT(Errors(), ElementsAre("DownloadAsync failed: (HTTP status 404)-3, url: " + server.Url("/missing.txt")));
    EXPECT_EQ("the old content", Read("writable/old.txt")) << "a failed download leaves the old file whole";
    EXPECT_THAT(comp->GetPendingDownloads(), IsEmpty());
}

// An answer announcing more than a download takes is refused before its body
// arrives; the stream would otherwise take minutes.
TEST_F(DownloadAsyncSlowTest, AnAnswerLargerThanADownloadTakesFailsAtOnceAndLeavesTheOldFile)
{
    // limit + 1 bytes in 64 KiB chunks every 50 ms would take minutes, so a completion within the
    // wait shows the refusal came from the announced size.
    const std::uint64_t limit = Selvane::GlobalFuncComp::MaxDownloadBytes;
    TestSupport::HttpReply huge;
    huge.stream = TestSupport::HttpStream{limit + 1, 64 * 1024, std::chrono::milliseconds(50)};
    server.Route("GET", "/huge.bin", huge);
    Write("writable/packs/huge.bin", "the old content");

    ASSERT_EQ("", Download(server.Url("/huge.bin"), "packs/huge.bin"));
    ASSERT_TRUE(WaitForCompletions(1));
    Frames(3);

    EXPECT_THAT(Outcomes(), ElementsAre("complete false"));
    EXPECT_THAT(Errors(), ElementsAre("DownloadAsync failed: (the answer is larger than the " + std::to_string(limit) +
                                      " bytes allowed)-3, url: " + server.Url("/huge.bin")));
    EXPECT_EQ("the old content", Read("writable/packs/huge.bin"));
    // Only the old file is listed, so the temporary file was removed.
    EXPECT_THAT(Entries("writable/packs"), ElementsAre("huge.bin")) << "no temporary file stays";
}

TEST_F(DownloadAsyncSlowTest, ABodyWithoutLengthArrivesWithoutAShareOfAnUnknownTotal)
{
    TestSupport::HttpReply reply = Body(std::string(200000, 'x'));
    // A close-delimited body has no announced length, so no share can be computed; only the final
    // "progress true 1" is expected.
    reply.closeDelimited = true;
    server.Route("GET", "/stream", reply);

    ASSERT_EQ("", Download(server.Url("/stream"), "stream.txt"));
    ASSERT_TRUE(WaitForCompletions(1));
    Frames(3);

    EXPECT_EQ(std::string(200000, 'x'), Read("writable/stream.txt"));
    EXPECT_THAT(List("calls"), ElementsAre("complete true", "progress true 1"))
        << "no share is made up while the total is unknown";
    EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(DownloadAsyncSlowTest, BadRequestsAreReportedAndStartNothing)
{
    server.Route("GET", "/a", Body("a"));
    const std::string url = server.Url("/a");
    struct Case
    {
        std::string request;
        std::string error;
    };
    // Each case pairs one request with its exact error. The url appears in the error once a string
    // url was read, and control bytes come out escaped as \x1B, \x07 and \x00; Lua's decimal
    // escape \27 is that same byte 0x1B.
    const std::vector<Case> cases = {
        {"'text'", "DownloadAsync failed: request is not table"},
        {"nil", "DownloadAsync failed: request is not table"},
        {"{ url = '" + url + "' }", "DownloadAsync failed: savePath is not string"},
        {"{ url = '" + url + "', savePath = 12 }", "DownloadAsync failed: savePath is not string"},
        {"{ url = 12, savePath = 'a' }", "DownloadAsync failed: url is not string"},
        {"{ url = 'ftp://127.0.0.1/a', savePath = 'a' }",
            "DownloadAsync failed: url is not http or https, url: ftp://127.0.0.1/a"},
        {"{ url = 'file:///etc/passwd', savePath = 'a' }",
            "DownloadAsync failed: url is not http or https, url: file:///etc/passwd"},
        {"{ url = '" + url + "', savePath = '../outside/a' }",
            "DownloadAsync failed: savePath is outside the writable folder: ../outside/a, url: " + url},
        {"{ url = '" + url + "', savePath = '" + Outside() + "a' }",
            "DownloadAsync failed: savePath is outside the writable folder: " + Outside() + "a, url: " + url},
        {"{ url = '" + url + "', savePath = '' }",
            "DownloadAsync failed: savePath is outside the writable folder: , url: " + url},
        {"{ url = 'http://127.0.0.1/\\27[2J', savePath = '../\\27]0;owned\\7' }",
            "DownloadAsync failed: savePath is outside the writable folder: ../\\x1B]0;owned\\x07, url: "
            "http://127.0.0.1/\\x1B[2J"},
        {"{ url = 'ftp://\\27[2J\\0', savePath = 'a' }",
            "DownloadAsync failed: url is not http or https, url: ftp://\\x1B[2J\\x00"},
    };
    for (const auto& c : cases)
    {
        // Clearing errors before each case lets each expectation see exactly one line. onComplete
        // is attached only to tables, so a call to it would show in calls.
        ASSERT_EQ("", Run("errors = {}\n"
                          "local request = " +
                          c.request +
                          "\n"
                          "if type(request) == 'table' then\n"
                          "  request.onComplete = function() calls[#calls + 1] = 'called' end\n"
                          "end\n"
                          "G:DownloadAsync(request)"))
            << c.request;
        EXPECT_THAT(Errors(), ElementsAre(c.error)) << c.request;
        EXPECT_THAT(comp->GetPendingDownloads(), IsEmpty()) << c.request;
    }
    // Twenty further frames give any late callback or request time to appear; none may.
    Frames(20);
    EXPECT_THAT(List("calls"), IsEmpty());
    EXPECT_EQ(0u, server.RequestCount());
    EXPECT_THAT(Entries("outside"), IsEmpty());
}

// The file goes into the folder reached from the writable folder without
// following links when the call is made, and is placed only while that
// folder is still there: one swapped for a link while the answer comes (the
// server swaps it before it answers) gets nothing, wherever the link leads,
// and the folder moved away keeps nothing either. The script hears false,
// and the error sink a line that names the file, escaped, and why.
TEST_F(DownloadAsyncSlowTest, AFolderSwappedForALinkWhileTheFileArrivesGetsNothing)
{
    // The folder name holds an escape byte so the test can check that the error shows it as \x1B.
    const std::string folder = std::string("pa\x1B") + "cks";
    // The handler runs before the reply is sent. It renames the real folder away and puts a
    // directory link to Outside under the old name, so the folder changes between the call and the
    // arrival.
    server.Route("GET", "/pack.bin", [&](const TestSupport::HttpRequestRecord&) {
        std::filesystem::rename(Writable() + folder, Writable() + "moved");
        std::filesystem::create_directory_symlink(Outside(), Writable() + folder);
        return Body("the pack");
    });

    ASSERT_EQ("", Download(server.Url("/pack.bin"), folder + "/pack.bin"));
    ASSERT_TRUE(WaitForCompletions(1));
    Frames(3);

    EXPECT_THAT(Outcomes(), ElementsAre("complete false"));
    EXPECT_THAT(Errors(), ElementsAre("DownloadAsync failed: (cannot move the download into \"" + Writable() +
                                      "pa\\x1Bcks/pack.bin\": a link stands on its way, which is not followed)-2, "
                                      "url: " +
                                      server.Url("/pack.bin")));
    // Nothing may arrive through the link, and nothing may be left in the moved folder.
    EXPECT_THAT(Entries("outside"), IsEmpty());
    EXPECT_THAT(Entries("writable/moved"), IsEmpty()) << "no piece stays";
    EXPECT_THAT(comp->GetPendingDownloads(), IsEmpty());
}

TEST_F(DownloadAsyncSlowTest, ASecondRequestForAnAddressInFlightHearsTheSameOutcome)
{
    TestSupport::HttpReply slow = Body("shared body");
    // The delay keeps the first transfer in flight when the second request for the same url and
    // file is made.
    slow.delay = std::chrono::milliseconds(300);
    server.Route("GET", "/shared", slow);
    const std::string url = server.Url("/shared");

    ASSERT_EQ("", Download(url, "shared.txt", "first "));
    ASSERT_EQ("", Download(url, "shared.txt", "second "));
    ASSERT_TRUE(WaitForCompletions(2));
    Frames(3);

    // Both requests hear the result, first's entries before second's.
    EXPECT_THAT(Outcomes(),
        ElementsAre("first complete true", "first progress true 1", "second complete true", "second progress true 1"));
    EXPECT_EQ(1u, server.RequestCount()) << "one transfer serves both";
    EXPECT_EQ("shared body", Read("writable/shared.txt"));
    EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(DownloadAsyncSlowTest, TwoDownloadsNeverWriteOneFile)
{
    TestSupport::HttpReply slow = Body("from a");
    slow.delay = std::chrono::milliseconds(300);
    server.Route("GET", "/a", slow);
    server.Route("GET", "/b", Body("from b"));

    ASSERT_EQ("", Download(server.Url("/a"), "target.txt", "a "));
    // Another address into the same file, and the same address into another file.
    ASSERT_EQ("", Download(server.Url("/b"), "target.txt", "b "));
    ASSERT_EQ("", Download(server.Url("/a"), "other.txt", "c "));
    ASSERT_TRUE(WaitForCompletions(1));
    // Twenty frames give the refused requests time to show any callback; only a's appear.
    Frames(20);

    EXPECT_THAT(Outcomes(), ElementsAre("a complete true", "a progress true 1"));
    EXPECT_EQ("from a", Read("writable/target.txt"));
    EXPECT_FALSE(Exists("writable/other.txt"));
    EXPECT_THAT(Errors(), ElementsAre("DownloadAsync failed: savePath is being downloaded from " + server.Url("/a") +
                                          ": " + Writable() + "target.txt, url: " + server.Url("/b"),
                              "DownloadAsync failed: url is already downloading into another file: " + Writable() +
                                  "target.txt, url: " + server.Url("/a")));
    EXPECT_EQ(1u, server.RequestCount());
}

TEST_F(DownloadAsyncSlowTest, ACallbackErrorIsReportedAndTheOtherCallbacksStillRun)
{
    server.Route("GET", "/a", Body("a"));
    ASSERT_EQ("", Run("G:DownloadAsync({ url = '" + server.Url("/a") +
                      "', savePath = 'a.txt',\n"
                      "  onComplete = function(ok) error('complete fails') end,\n"
                      "  onProgress = function(ok, p) calls[#calls + 1] = 'progress ' .. tostring(ok) end })"));
    // onComplete raises before onProgress runs, so reaching "progress true" shows that the error
    // did not stop the later callback.
    ASSERT_TRUE(FramesUntilLua("#calls > 0 and calls[#calls] == 'progress true'"));

    ASSERT_EQ(1u, Errors().size());
    EXPECT_NE(std::string::npos, Errors()[0].find("complete fails"));
    EXPECT_THAT(comp->GetPendingDownloads(), IsEmpty());
}

TEST_F(DownloadAsyncSlowTest, OnCompleteMayFetchTheSameAddressAgain)
{
    server.Route("GET", "/again", Body("again"));
    const std::string url = server.Url("/again");
    // Fetching again from inside onComplete must start a new transfer, so two rounds mean two
    // server requests; the finished transfer is no longer counted as in flight when onComplete
    // runs.
    ASSERT_EQ("", Run("rounds = 0\n"
                      "function Fetch()\n"
                      "  G:DownloadAsync({ url = '" +
                      url +
                      "', savePath = 'again.txt', onComplete = function(ok)\n"
                      "    rounds = rounds + 1\n"
                      "    if rounds < 2 then Fetch() end end })\n"
                      "end\n"
                      "Fetch()"));
    ASSERT_TRUE(FramesUntilLua("rounds == 2"));
    EXPECT_EQ(2u, server.RequestCount());
    EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(DownloadAsyncSlowTest, ARequestWithoutCallbacksRunsAndIsForgotten)
{
    server.Route("GET", "/quiet", Body("quiet"));
    ASSERT_EQ("", Run("G:DownloadAsync({ url = '" + server.Url("/quiet") + "', savePath = 'quiet.txt' })"));
    // With no callbacks, the emptied pending list is the only sign that the download finished.
    ASSERT_TRUE(FramesUntil([&] { return comp->GetPendingDownloads().empty(); }));
    EXPECT_EQ("quiet", Read("writable/quiet.txt"));
    EXPECT_THAT(Errors(), IsEmpty());
}

// The end of the run while a download comes, the script still holding the
// component: the transfer ends and its partial file goes, the old file stays
// whole, no script hears of it any more, and a request made after the end is
// refused.
TEST_F(DownloadAsyncSlowTest, TheEndOfTheRunEndsADownloadUnderWayAndRemovesItsPartialFile)
{
    TestSupport::HttpReply endless;
    // 1 GiB at 64 KiB per 20 ms cannot finish during the test, so the transfer is still running
    // when EndAll is called.
    endless.stream = TestSupport::HttpStream{std::uint64_t{1} << 30, 64 * 1024, std::chrono::milliseconds(20)};
    server.Route("GET", "/big.bin", endless);
    Write("writable/dl/big.bin", "the old content");
    ASSERT_EQ("", Download(server.Url("/big.bin"), "dl/big.bin"));
    // Two entries mean the old big.bin plus the partial file being written.
    ASSERT_TRUE(FramesUntil([&] { return Entries("writable/dl").size() == 2; })) << "the partial file is there";

    // The effects are checked right after EndAll returns, with no frames in between.
    Selvane::RunDownloads::EndAll();
    EXPECT_THAT(Entries("writable/dl"), ElementsAre("big.bin"));
    EXPECT_EQ("the old content", Read("writable/dl/big.bin"));
    EXPECT_THAT(comp->GetPendingDownloads(), IsEmpty());
    // The call count must stay the same over the next frames, so no callback runs after the end.
    const std::size_t calls = List("calls").size();
    Frames(5);
    EXPECT_EQ(calls, List("calls").size());
    EXPECT_THAT(Outcomes(), IsEmpty());

    // Download still returns an empty result; the refusal appears only in the error sink.
    ASSERT_EQ("", Download(server.Url("/big.bin"), "dl/other.bin"));
    EXPECT_THAT(Errors(), ElementsAre("DownloadAsync failed: the run has ended, url: " + server.Url("/big.bin")));
}
}
