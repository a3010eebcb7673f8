#include "Quorvel/Installation.h"

#include "Selvane/CoreStrategy.h"
#include "Selvane/LuaScripts.h"

#include "archive/ExtractLeftovers.h"
#include "os/DebugOutput.h"
#include "os/RemoveTree.h"
#include "os/ReplacingFile.h"

#include <cstdio>

namespace Quorvel
{
namespace
{
// The pieces of the engine's writes and downloads, and those of unpacks.
os::LeftoversBelow LeftoversIn(const std::string& folder)
{
    return os::FindLeftoversBelow(
        folder, {".tmp", archive::kNewPieceSuffix, archive::kOldPieceSuffix, archive::kStagingSuffix});
}

std::string Pieces(std::size_t count)
{
    return count == 1 ? "1 piece" : std::to_string(count) + " pieces";
}

void Say(const std::string& line)
{
    os::OutputDebugString("game: " + line + "\n");
}

// Whether a line is due: one an interval at most.
class ReportTimer
{
public:
    explicit ReportTimer(const ClearingClock& now) : m_now(now), m_last(now()) {}

    bool Due()
    {
        const auto now = m_now();
        if (now - m_last < kClearingReportInterval)
            return false;
        m_last = now;
        return true;
    }

private:
    const ClearingClock& m_now;
    std::chrono::steady_clock::time_point m_last;
};
}

bool IsInstallation(const std::string& folder)
{
    if (Selvane::HasLuaScript(folder + "/", Selvane::CoreStrategy::MainScript))
        return true;
    Say(std::string("the entry script ") + Selvane::CoreStrategy::MainScript + " is missing in " + folder +
        ": it is no installation of the game, so nothing is run and nothing there is changed");
    return false;
}

void ClearStoppedRuns(const std::string& folder, const ClearingClock& now)
{
    const auto began = now();
    ReportTimer timer(now);
    std::size_t count = 0;
    for ([[maybe_unused]] const os::Leftover& leftover : LeftoversIn(folder))
    {
        ++count;
        if (timer.Due())
            Say("looking for what stopped runs left in " + folder + ": " + Pieces(count) + " so far");
    }
    if (count == 0)
        return;

    Say("clearing " + Pieces(count) + " that stopped runs left in " + folder);
    std::size_t cleared = 0;
    for (const os::Leftover& leftover : LeftoversIn(folder))
    {
        if (!archive::RemoveExtractionLeftover(leftover))
            os::RemoveTree(leftover.piece);
        ++cleared;
        if (timer.Due())
            Say("cleared " + std::to_string(cleared) + " of " + Pieces(count));
    }
    char took[32];
    std::snprintf(took, sizeof took, "%.1f s", std::chrono::duration<double>(now() - began).count());
    Say("cleared " + Pieces(cleared) + " in " + took);
}
}
