#include "GlobalFuncCompFixture.h"

#include "Selvane/DebugComp.h"

#include "Orrin/TickCount.h"

#include "TestSupport/LuaChunks.h"
#include "TestSupport/TraceCapture.h"
#include "TestSupport/ZipBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{
using Selvane::DebugComp;

class GlobalFuncRefusalTest : public GlobalFuncTest::Fixture
{
protected:
    // Calls the script's Flood() once a frame for `frames` frames and waits
    // for its `calls` answers, then makes one more refusal after a quiet
    // interval, which brings out the count of the last one. The flood's
    // length on the test's clock, in milliseconds.
    std::uint64_t FloodThenOneMore(int frames, int calls)
    {
        const std::uint64_t started = Orrin::TickCountManager::Instance().GetTickCount();
        for (int frame = 0; frame < frames; ++frame)
        {
            EXPECT_EQ("", Run("Flood()"));
            Fixture::Frames(1);
        }
        EXPECT_TRUE(FramesUntilLua("answers == " + std::to_string(calls)));
        const std::uint64_t elapsed = Orrin::TickCountManager::Instance().GetTickCount() - started;
        Orrin::TickCountManager::Instance().Advance(DebugComp::RepeatIntervalMs);
        EXPECT_EQ("", Run("G:WriteFileAsync('../outside/last.txt', 'x', nil)"));
        return elapsed;
    }

    // The refusals a line of the error sink's bound says were not shown, or
    // none for another line.
    static std::uint64_t NotShown(const std::string& line)
    {
        const std::string countStart = "WARNING: Selvane::DebugComp::TraceRefusal - ";
        const std::string countEnd = " more refusals were not shown";
        return line.starts_with(countStart) && line.ends_with(countEnd) ? std::stoull(line.substr(countStart.size()))
                                                                       : 0;
    }
};

// A script that calls, frame after frame, WriteFileAsync, UnzipAsync and
// SaveToPng with paths leading out of the writable folder: every call is
// refused and answers false, and the trace tells of them in a few lines an
// interval, then of the count of those it did not show.
TEST_F(GlobalFuncRefusalTest, AFloodOfRefusedCallsFillsAFewLinesThenTheirCount)
{
    TestSupport::WriteZip(Writable() + "pack.zip", {{"a.txt", "alpha"}});
    ASSERT_EQ("", Run("answers = 0\n"
                      "refused = 0\n"
                      "local function answer(ok) answers = answers + 1 if not ok then refused = refused + 1 end end\n"
                      "calls = 0\n"
                      "function Flood()\n"
                      "  for i = 1, 2 do\n"
                      "    calls = calls + 1\n"
                      "    G:WriteFileAsync('../outside/w' .. calls .. '.txt', 'x', answer)\n"
                      "    calls = calls + 1\n"
                      "    G:UnzipAsync('" +
                      Writable() +
                      "pack.zip', '../outside/u' .. calls, answer)\n"
                      "  end\n"
                      "  calls = calls + 1\n"
                      "  if G:SaveToPng('aGVsbG8=', '../outside/p' .. calls .. '.png') == '' then answer(false) end\n"
                      "end"));
    constexpr int Frames = 300;
    constexpr int Calls = 5 * Frames;
    TestSupport::TraceCapture trace;
    const std::uint64_t elapsed = FloodThenOneMore(Frames, Calls);
    EXPECT_EQ(std::to_string(Calls), Eval("refused"));

    std::size_t shown = 0;
    std::uint64_t counted = 0;
    for (const auto& line : trace.Lines())
    {
        if (const std::uint64_t notShown = NotShown(line.text))
            counted += notShown;
        else if (line.text.find("refused \"../outside/") != std::string::npos)
        {
            EXPECT_EQ(Orrin::Trace::LevelWarning, line.level) << line.text;
            ++shown;
        }
    }
    // A few lines an interval, however long the frames took on this machine.
    const std::uint64_t intervals = elapsed / DebugComp::RepeatIntervalMs + 1;
    EXPECT_GE(shown, DebugComp::UntakenLinesPerInterval + 1);
    EXPECT_LE(shown, DebugComp::UntakenLinesPerInterval * (intervals + 1)) << trace.All();
    EXPECT_EQ(Calls + 1u, shown + counted) << trace.All();
    EXPECT_TRUE(trace.HasLine("WARNING: Selvane::GlobalFuncComp::WriteFileAsync - refused \"../outside/last.txt\": "
                              "not a path below the writable folder " +
                              Writable() + ": it leads out of its folder"))
        << trace.All();
    EXPECT_TRUE(Errors().empty()) << "the calls' answers tell the script; the receiver hears nothing";
    EXPECT_TRUE(Entries("outside").empty());
}

// The engine's own lines about a script's names come through the same bound:
// a refused capture shows the name whole, every byte that would steer a
// terminal or cut the line escaped, and a name past 4 KiB shows its start
// and the count of what was left out.
TEST_F(GlobalFuncRefusalTest, AnEngineRefusalShowsTheNameEscapedAndWholeUpTo4KiB)
{
    TestSupport::TraceCapture trace;
    const std::string steering = std::string("../\x1B]0;owned\x07\x1B[2J") + '\0' + "tail.png";
    ASSERT_EQ("", Run("cc.utils:captureScreen(function() end, " + TestSupport::LuaLiteral(steering) + ")"));
    EXPECT_TRUE(trace.HasLine("WARNING: cocos2d::utils::captureScreen - refused "
                              "\"../\\x1B]0;owned\\x07\\x1B[2J\\x00tail.png\": "
                              "not a path below the writable folder " +
                              Writable()))
        << trace.All();

    Orrin::TickCountManager::Instance().Advance(DebugComp::RepeatIntervalMs);
    const std::string longName = "../" + std::string(5000, '\x1B') + ".png";
    ASSERT_EQ("", Run("cc.utils:captureScreen(function() end, " + TestSupport::LuaLiteral(longName) + ")"));
    std::string text = "refused \"../";
    for (int i = 0; i < 5000; ++i)
        text += "\\x1B";
    text += ".png\": not a path below the writable folder " + Writable();
    const auto lines = trace.Texts();
    ASSERT_EQ(2u, lines.size()) << trace.All();
    EXPECT_EQ("WARNING: cocos2d::utils::captureScreen - " + text.substr(0, DebugComp::MaxTracedTextBytes) + "\n  (" +
                  std::to_string(text.size() - DebugComp::MaxTracedTextBytes) + " bytes more not shown)",
        lines[1]);
    EXPECT_TRUE(Errors().empty());
}

// A script that asks the engine, frame after frame, for captures leading out
// of the writable folder and for unzips of archives that are not there (each
// told by the engine on the thread pool), beside a refused write: all these
// refusals share one bound, a few lines an interval, then the count of those
// not shown. Each line shows at most 4 KiB of its text, however long the
// names the script gives.
TEST_F(GlobalFuncRefusalTest, TheEnginesRefusalsShareTheBoundWithTheOthers)
{
    ASSERT_EQ("", Run("answers = 0\n"
                      "local function answer() answers = answers + 1 end\n"
                      "long = string.rep('\\27', 20000)\n"
                      "calls = 0\n"
                      "function Flood()\n"
                      "  for i = 1, 2 do\n"
                      "    calls = calls + 1\n"
                      "    cc.utils:captureScreen(answer, '../outside/' .. long .. calls .. '.png')\n"
                      "    calls = calls + 1\n"
                      "    G:UnzipAsync('" +
                      Writable() +
                      "missing' .. long .. calls .. '.zip', 'dest', answer)\n"
                      "  end\n"
                      "  calls = calls + 1\n"
                      "  G:WriteFileAsync('../outside/w' .. calls .. '.txt', 'x', answer)\n"
                      "end"));
    constexpr int Frames = 100;
    constexpr int Calls = 5 * Frames;
    TestSupport::TraceCapture trace;
    const std::uint64_t elapsed = FloodThenOneMore(Frames, Calls);

    std::size_t shown = 0;
    std::uint64_t counted = 0;
    std::size_t bytes = 0;
    for (const auto& line : trace.Lines())
    {
        bytes += line.text.size();
        EXPECT_LE(line.text.size(), DebugComp::MaxTracedTextBytes + 200) << line.text.substr(0, 200);
        if (const std::uint64_t notShown = NotShown(line.text))
            counted += notShown;
        else if (line.text.starts_with("WARNING: cocos2d::utils::captureScreen - refused \"../outside/\\x1B") ||
                 line.text.starts_with(
                     "WARNING: cocos2d::FileUtils::unzipFile - cannot extract \"" + Writable() + "missing\\x1B") ||
                 line.text.starts_with("WARNING: Selvane::GlobalFuncComp::WriteFileAsync - refused \"../outside/"))
            ++shown;
        else
            ADD_FAILURE() << line.text.substr(0, 200);
    }
    const std::uint64_t intervals = elapsed / DebugComp::RepeatIntervalMs + 1;
    EXPECT_GE(shown, DebugComp::UntakenLinesPerInterval + 1);
    EXPECT_LE(shown, DebugComp::UntakenLinesPerInterval * (intervals + 1)) << trace.All().substr(0, 2000);
    EXPECT_EQ(Calls + 1u, shown + counted);
    EXPECT_LE(bytes, (shown + intervals + 1) * (DebugComp::MaxTracedTextBytes + 200));
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(Entries("outside").empty());
}
}
