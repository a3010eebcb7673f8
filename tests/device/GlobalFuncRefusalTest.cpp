#include "GlobalFuncCompFixture.h"

#include "Selvane/DebugComp.h"

#include "Orrin/TickCount.h"

#include "TestSupport/TraceCapture.h"
#include "TestSupport/ZipBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{
using Selvane::DebugComp;

class GlobalFuncRefusalTest : public GlobalFuncTest::Fixture
{};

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
    const std::uint64_t started = Orrin::TickCountManager::Instance().GetTickCount();
    for (int frame = 0; frame < Frames; ++frame)
    {
        ASSERT_EQ("", Run("Flood()"));
        Fixture::Frames(1);
    }
    ASSERT_TRUE(FramesUntilLua("answers == " + std::to_string(Calls)));
    EXPECT_EQ(std::to_string(Calls), Eval("refused"));
    const std::uint64_t elapsed = Orrin::TickCountManager::Instance().GetTickCount() - started;

    // One more refusal after a quiet interval brings the count of the last one.
    Orrin::TickCountManager::Instance().Advance(DebugComp::RepeatIntervalMs);
    ASSERT_EQ("", Run("G:WriteFileAsync('../outside/last.txt', 'x', nil)"));

    std::size_t shown = 0;
    std::uint64_t counted = 0;
    const std::string countStart = "WARNING: Selvane::DebugComp::TraceRefusal - ";
    const std::string countEnd = " more refusals were not shown";
    for (const auto& line : trace.Lines())
    {
        if (line.text.starts_with(countStart) && line.text.ends_with(countEnd))
            counted += std::stoull(line.text.substr(countStart.size()));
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
}
