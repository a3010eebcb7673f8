#include "FrameworkFixture.h"

#include "Selvane/CompIds.h"
#include "Selvane/DebugComp.h"

#include "Orrin/Exception.h"
#include "Orrin/TickCount.h"
#include "cocos2d/EventDispatcher.h"

#include "TestSupport/LuaChunks.h"
#include "TestSupport/TraceCapture.h"

#include <gtest/gtest.h>

using Selvane::DebugComp;

namespace
{
class DebugCompTest : public FrameworkTest
{
protected:
    DebugCompTest()
    {
        Start();
        Frames(1);
        sink = std::dynamic_pointer_cast<DebugComp>(root()->GetCompMgr()->GetComp(Selvane::COMP_DEBUG));
    }

    std::shared_ptr<DebugComp> sink;
};
}

TEST_F(DebugCompTest, FailuresReachTheReceiverAsOneText)
{
    ASSERT_NE(nullptr, sink);
    CatchErrors();
    DebugComp::ReportError("Selvane::GameComp::OnCommand", 7, "bad command");
    DebugComp::ReportException(Orrin::Exception(12, "Net.cpp", "Selvane::NetComp::Process", "Invalid argument"),
        "Selvane::NetComp::Process", 345);
    DebugComp::SendError("plain");
    EXPECT_EQ((std::vector<std::string>{"Selvane::GameComp::OnCommand [7] \nbad command|2",
                  "Selvane::NetComp::Process [345] \nFile: Net.cpp, Line: 12, What: Invalid argument|2", "plain|2"}),
        Errors());
}

TEST_F(DebugCompTest, TheFirstReceiverStaysAndHearsOfLaterOnes)
{
    ASSERT_EQ(
        "", Run("got = {}\n"
                "local sink = Selvane.GetDebugComp()\n"
                "sink:SetExceptionRcvFunc(nil)\n"
                "sink:SetExceptionRcvFunc(42)\n"
                "sink:SetExceptionRcvFunc(function(text, kind) got[#got + 1] = 'first ' .. text .. ' ' .. kind end)\n"
                "sink:SetExceptionRcvFunc(function(text, kind) got[#got + 1] = 'second' end)"));
    DebugComp::SendError("x");
    EXPECT_EQ("first ExceptionRcvFunc already has value 1, first x 2", Eval("table.concat(got, ', ')"));
}

TEST_F(DebugCompTest, AFailingReceiverLosesTheTextAndStays)
{
    ASSERT_EQ("",
        Run("calls = 0\n"
            "Selvane.GetDebugComp():SetExceptionRcvFunc(function() calls = calls + 1 error('receiver broke') end)"));
    DebugComp::SendError("a");
    DebugComp::SendError("b");
    EXPECT_EQ("2", Eval("calls"));
}

TEST_F(DebugCompTest, EngineSideFailuresArriveThroughTheEvent)
{
    CatchErrors();
    auto* dispatcher = cocos2d::Director::getInstance()->getEventDispatcher();
    dispatcher->dispatchCustomEvent(DebugComp::ErrorEventName, new std::string("skeleton failed"));
    EXPECT_EQ((std::vector<std::string>{"skeleton failed|2"}), Errors());

    sink->Init();
    dispatcher->dispatchCustomEvent(DebugComp::ErrorEventName, new std::string("once"));
    sink->Release();
    sink->Release();
    std::string unheard = "nobody listens";
    dispatcher->dispatchCustomEvent(DebugComp::ErrorEventName, &unheard);
    EXPECT_EQ(
        (std::vector<std::string>{"skeleton failed|2", "[DebugComp::RegisterEventListener] eventListener != nullptr|2",
            "once|2", "[DebugComp::UnregisterEventListener] eventListener == nullptr|2"}),
        Errors());
}

TEST_F(DebugCompTest, AFailedSkeletonLoadReachesTheReceiver)
{
    CatchErrors();
    WriteFile("hero.atlas", "hero.png\nbody\n  xy: 0, 0\n  size: 4, 4\n");
    WriteFile("hero.png", "png");
    EXPECT_EQ("nil", Eval("sp.SkeletonAnimation:createWithBinaryFile('missing.skel', 'hero.atlas')"));
    EXPECT_EQ((std::vector<std::string>{"InitWithBinary missing.skel Spine Create Failed!!! error: Unable to read "
                                        "skeleton file: missing.skel|2"}),
        Errors());
}

TEST_F(DebugCompTest, ScriptsCannotMakeASinkOfTheirOwn)
{
    EXPECT_NE("", Run("Selvane.DebugComp()"));
    EXPECT_EQ("true", Eval("Selvane.GetDebugComp() ~= nil"));
}

namespace
{
// The module's failure, the same text every frame.
const std::string FailingEnterScript = TestSupport::FailingModuleScene("'the lobby table is missing'");
// The same, telling the try it is: its text is new every frame.
const std::string CountingEnterScript =
    TestSupport::FailingModuleScene("'the lobby table is missing (try ' .. entered .. ')'");

class DebugCompUntakenTest : public FrameworkTest
{
protected:
    // Starts the framework on the failing scene, after `receiver` (a Lua
    // statement) has run, and waits for the module's first try.
    void StartFailingScene(const std::string& receiver = "", const std::string& scene = FailingEnterScript)
    {
        WriteFile("SelvaneLua/main.lua", receiver + "\n" + scene);
        Start();
        ASSERT_TRUE(TestSupport::HeadlessEngine::FramesUntil([&] { return Eval("entered") == "1"; }));
    }

    int Entered() { return std::stoi(Eval("entered")); }

    // The trace lines that tell of the module's failure.
    std::vector<TestSupport::TraceCapture::Line> FailureLines() const
    {
        std::vector<TestSupport::TraceCapture::Line> lines;
        for (const auto& line : trace.Lines())
            if (line.text.find("the lobby table is missing") != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    TestSupport::TraceCapture trace;
};
}

// No script set a receiver: the failure is shown as an error, once, though
// the module is tried every frame; after the repeat interval it shows again
// with the count of the tries between.
TEST_F(DebugCompUntakenTest, AFailureNoReceiverTakesIsTracedOnceThenWithItsCount)
{
    const std::uint64_t started = Orrin::TickCountManager::Instance().GetTickCount();
    StartFailingScene();
    Frames(30);
    ASSERT_LT(Orrin::TickCountManager::Instance().GetTickCount() - started, DebugComp::RepeatIntervalMs)
        << "the frames alone took longer than the repeat interval";
    EXPECT_GE(Entered(), 30);

    auto lines = FailureLines();
    ASSERT_EQ(1u, lines.size()) << trace.All();
    EXPECT_EQ(Orrin::Trace::LevelError, lines[0].level);
    EXPECT_EQ(0u, lines[0].text.find("FAIL: Selvane::DebugComp::SendError - no receiver set by the scripts: "
                                     "EnterModule Fail: "))
        << lines[0].text;

    Orrin::TickCountManager::Instance().Advance(DebugComp::RepeatIntervalMs);
    Frames(1);
    lines = FailureLines();
    ASSERT_EQ(2u, lines.size()) << trace.All();
    EXPECT_EQ(lines[0].text + "\n  (" + std::to_string(Entered() - 2) + " times more since it was last shown)",
        lines[1].text);
}

// However the texts differ, the failures no receiver takes fill a few lines
// every repeat interval; the first line after it counts those not shown.
TEST_F(DebugCompUntakenTest, FailuresWithANewTextEveryTimeFillAFewLinesThenTheirCount)
{
    const std::uint64_t started = Orrin::TickCountManager::Instance().GetTickCount();
    StartFailingScene("", CountingEnterScript);
    Frames(30);
    ASSERT_LT(Orrin::TickCountManager::Instance().GetTickCount() - started, DebugComp::RepeatIntervalMs)
        << "the frames alone took longer than the repeat interval";
    const int tried = Entered();
    ASSERT_GE(tried, 30);
    auto lines = FailureLines();
    ASSERT_EQ(DebugComp::UntakenLinesPerInterval, lines.size()) << trace.All();
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_NE(std::string::npos, lines[i].text.find("(try " + std::to_string(i + 1) + ")")) << lines[i].text;

    Orrin::TickCountManager::Instance().Advance(DebugComp::RepeatIntervalMs);
    Frames(1);
    ASSERT_EQ(tried + 1, Entered());
    const std::string notShown = "FAIL: Selvane::DebugComp::SendError - " +
                                 std::to_string(tried - DebugComp::UntakenLinesPerInterval) +
                                 " more failures were not shown";
    EXPECT_EQ(Orrin::Trace::LevelError, trace.LevelOf(notShown)) << trace.All();
    lines = FailureLines();
    ASSERT_EQ(DebugComp::UntakenLinesPerInterval + 1, lines.size()) << trace.All();
    EXPECT_NE(std::string::npos, lines.back().text.find("(try " + std::to_string(tried + 1) + ")")) << trace.All();
    const auto texts = trace.Texts();
    EXPECT_LT(std::find(texts.begin(), texts.end(), notShown), std::find(texts.begin(), texts.end(), lines.back().text))
        << "the count comes first";
}

TEST_F(DebugCompUntakenTest, AReceiverGetsEveryReportAndTheTraceNone)
{
    StartFailingScene("received = 0\n"
                      "Selvane.GetDebugComp():SetExceptionRcvFunc(function(text, kind) received = received + 1 end)");
    Frames(20);
    EXPECT_EQ(std::to_string(Entered()), Eval("received"));
    EXPECT_TRUE(FailureLines().empty()) << trace.All();
}

// A receiver that fails took nothing: the failure and the receiver's own
// error are traced, the receiver stays and is called again.
TEST_F(DebugCompUntakenTest, AFailureTheReceiverFailsOnIsTracedWithTheReceiversError)
{
    StartFailingScene("called = 0\n"
                      "Selvane.GetDebugComp():SetExceptionRcvFunc(function() called = called + 1 "
                      "error('the receiver broke') end)");
    Frames(10);
    EXPECT_EQ(std::to_string(Entered()), Eval("called"));
    auto lines = FailureLines();
    ASSERT_EQ(1u, lines.size()) << trace.All();
    EXPECT_EQ(0u, lines[0].text.find("FAIL: Selvane::DebugComp::SendError - the scripts' receiver failed ("))
        << lines[0].text;
    EXPECT_NE(std::string::npos, lines[0].text.find("the receiver broke")) << lines[0].text;
}

// A failure of several lines stays one trace message, its lines after the
// first indented as detail lines; another text is shown on its own.
TEST_F(DebugCompUntakenTest, EachTextIsShownOnItsOwnAsOneMessage)
{
    Start();
    Frames(1);
    DebugComp::ReportError("Selvane::GameComp::OnCommand", 7, "bad command");
    DebugComp::SendError("plain");
    DebugComp::SendError("plain");
    std::vector<std::string> shown;
    for (const auto& text : trace.Texts())
        if (text.find("DebugComp") != std::string::npos)
            shown.push_back(text);
    EXPECT_EQ((std::vector<std::string>{"FAIL: Selvane::DebugComp::SendError - no receiver set by the scripts: "
                                        "Selvane::GameComp::OnCommand [7] \n  bad command",
                  "FAIL: Selvane::DebugComp::SendError - no receiver set by the scripts: plain"}),
        shown);
}

// A caller that wrote the failure to the trace itself hands it to the
// receiver only: without one, nothing more is traced.
TEST_F(DebugCompUntakenTest, AFailureItsCallerTracedIsNotTracedAgain)
{
    Start();
    Frames(1);
    DebugComp::SendTracedError("told already");
    EXPECT_FALSE(trace.Contains("told already")) << trace.All();
    CatchErrors();
    DebugComp::SendTracedError("told already");
    EXPECT_EQ((std::vector<std::string>{"told already|2"}), Errors());
    EXPECT_FALSE(trace.Contains("told already")) << trace.All();
}

// A failure's text is traced up to a bound, cut where a character starts,
// with the count of the bytes left out; the scripts' receiver, when there is
// one, still gets it whole.
TEST_F(DebugCompUntakenTest, AHugeTextIsTracedUpToItsBoundWithTheCountOfWhatIsLeftOut)
{
    Start();
    Frames(1);
    struct Case
    {
        const char* what;
        std::string text;
        // Bytes of the text shown; the rest is counted.
        std::size_t shown;
    };
    const std::size_t bound = DebugComp::MaxTracedTextBytes;
    // Two bytes a character after one of one byte: the bound falls inside a character.
    std::string accents;
    for (int i = 0; i < 1 << 19; ++i)
        accents += "\xC3\xA9";
    const Case cases[] = {
        {"a megabyte", std::string(1 << 20, 'm'), bound},
        {"two-byte characters", "x" + accents, bound - 1},
        // Each line after the first is indented by two blanks on the trace.
        {"a megabyte of lines", std::string(1 << 20, '\n'), bound / 3},
        {"just the bound", std::string(bound, 'b'), bound},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string place = "Selvane::GameComp::OnCommand";
        TestSupport::TraceCapture trace;
        DebugComp::SendError(c.text);
        DebugComp::TraceAndSendError(place, c.text);
        DebugComp::TraceRefusal(place, c.text);
        const auto lines = trace.Texts();
        ASSERT_EQ(3u, lines.size()) << trace.All().substr(0, 1000);
        const std::string left =
            c.shown < c.text.size() ? "\n  (" + std::to_string(c.text.size() - c.shown) + " bytes more not shown)" : "";
        std::string shown;
        for (char ch : c.text.substr(0, c.shown))
            shown += ch == '\n' ? std::string("\n  ") : std::string(1, ch);
        // Here the bound takes the sink's own words too.
        EXPECT_EQ(0u, lines[0].find("FAIL: Selvane::DebugComp::SendError - no receiver set by the scripts: "));
        EXPECT_LE(lines[0].size(), 200 + bound);
        EXPECT_TRUE(lines[0].ends_with(" bytes more not shown)")) << lines[0].substr(lines[0].size() - 100);
        EXPECT_EQ("FAIL: " + place + " - " + shown + left, lines[1]);
        EXPECT_EQ("WARNING: " + place + " - " + shown + left, lines[2]);
        // The next case's lines are no repeats of these.
        Orrin::TickCountManager::Instance().Advance(DebugComp::RepeatIntervalMs);
    }

    CatchErrors();
    DebugComp::SendError(cases[0].text);
    ASSERT_EQ(1u, Errors().size());
    EXPECT_EQ(cases[0].text + "|2", Errors()[0]);
}

// Refusals of script calls, each naming its own path, fill a few lines, then
// their count; their flood hides no failure, which has lines of its own.
TEST_F(DebugCompUntakenTest, AFloodOfRefusalsFillsAFewLinesThenTheirCountAndHidesNoFailure)
{
    Start();
    Frames(1);
    const std::uint64_t started = Orrin::TickCountManager::Instance().GetTickCount();
    for (int i = 0; i < 500; ++i)
        DebugComp::TraceRefusal(
            "Selvane::GlobalFuncComp::WriteFileAsync", "refused \"../out" + std::to_string(i) + "\"");
    DebugComp::SendError("the lobby table is missing");
    ASSERT_LT(Orrin::TickCountManager::Instance().GetTickCount() - started, DebugComp::RepeatIntervalMs)
        << "the calls alone took longer than the repeat interval";
    std::vector<std::string> refusals;
    for (const auto& line : trace.LevelLines())
        if (line.find("refused") != std::string::npos)
            refusals.push_back(line);
    EXPECT_EQ((std::vector<std::string>{
                  "3 WARNING: Selvane::GlobalFuncComp::WriteFileAsync - refused \"../out0\"",
                  "3 WARNING: Selvane::GlobalFuncComp::WriteFileAsync - refused \"../out1\"",
                  "3 WARNING: Selvane::GlobalFuncComp::WriteFileAsync - refused \"../out2\"",
              }),
        refusals);
    EXPECT_EQ(1u, trace.Count("FAIL: Selvane::DebugComp::SendError - no receiver set by the scripts: "
                              "the lobby table is missing"))
        << trace.All();

    Orrin::TickCountManager::Instance().Advance(DebugComp::RepeatIntervalMs);
    DebugComp::TraceRefusal("Selvane::GlobalFuncComp::SaveToPng", "refused \"../late.png\"");
    const auto lines = trace.LevelLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(
        (std::vector<std::string>{"3 WARNING: Selvane::DebugComp::TraceRefusal - 497 more refusals were not shown",
            "3 WARNING: Selvane::GlobalFuncComp::SaveToPng - refused \"../late.png\""}),
        std::vector<std::string>(lines.end() - 2, lines.end()));
}
