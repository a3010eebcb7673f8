// game: the client. Runs only when the updater started it with the launch
// token (or another game of the same file started it); otherwise it starts the
// updater and ends.
//
// Trace messages of level 3 and above (warnings and errors) go to the debugger
// output (standard error on this platform); VELMORA_TRACE_LEVEL=<1..4> chooses
// another level. A fault on any thread,
// or an exception that leaves the engine's run, writes its crash report
// (level 4) to the trace before the process ends.
#include "Quorvel/AppDelegate.h"
#include "Quorvel/Installation.h"
#include "Quorvel/LaunchCheck.h"
#include "Quorvel/MediaBindings.h"

#include "Selvane/Baal.h"
#include "Selvane/CoreStrategy.h"
#include "Selvane/FileTaskQueue.h"
#include "Selvane/RunDownloads.h"

#include "Orrin/ExceptionCatcher.h"
#include "Orrin/FaultReport.h"
#include "Orrin/ThreadPool.h"
#include "Orrin/Trace.h"
#include "Vl2/UserClient.h"

#include "os/EnvironmentSetting.h"
#include "os/LineWriter.h"
#include "os/Process.h"
#include "os/ProcessIdentity.h"
#include "os/StopRequest.h"
#include "os/TimedVoice.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <string>

namespace
{
// A person who runs the game by hand sees what went wrong without asking for it.
constexpr int kDefaultTraceLevel = Orrin::Trace::LevelWarning;

void ListenToTrace()
{
    const auto level = os::EnvironmentSetting("VELMORA_TRACE_LEVEL",
        {[](const std::string& text) { return text.size() == 1 && text[0] >= '1' && text[0] <= '4'; },
            "a trace level from 1 to 4", "level 3 (warnings and errors) is used"});
    Orrin::Trace::TraceManager::Instance().AddListener(
        std::make_unique<Orrin::Trace::DebuggerListener>(), level ? std::stoi(*level) : kDefaultTraceLevel);
}
}

int main(int argc, char** argv)
{
    // Before any thread, which may read the environment: the lines the updater
    // could not show as it handed over are counted before this run's.
    os::TakeLinesNotShown();
    // Process-wide, so threads that the library did not start (the engine's) are covered too.
    Orrin::Detail::PrepareFaultReports();
    // A reader of the output that goes away (`game | head -1`) ends nothing:
    // the run goes on without that output.
    std::signal(SIGPIPE, SIG_IGN);
    // Up to the start-up clean-up's end a stop is read at each step, so that
    // the run ends cleanly at the next; after it, it ends the run at once.
    os::CatchStopSignals({SIGINT, SIGTERM});
    // From the game's first instant until its scripts run, a line at least
    // every interval says what the start waits on, however long one call
    // blocks (a stalled or spun-down disk, a slow server).
    os::TimedVoice voice(&Quorvel::SayAtStart, nullptr, Quorvel::kClearingReportInterval,
        os::ThisProcessStartedAt().value_or(std::chrono::steady_clock::now()));
    if (auto exitCode = Quorvel::CheckLaunch(argc, argv, voice))
        return *exitCode;
    ListenToTrace();
    // The installation is the current folder. Nothing of this run is written
    // before it is known to be one, and what stopped runs left there goes
    // before this run writes anything.
    const std::string installation = os::GetCurrentFolder();
    voice.WaitingOn(
        std::string("looking for the entry script ") + Selvane::CoreStrategy::MainScript + " in " + installation);
    if (!Quorvel::IsInstallation(installation))
        return 1;
    const bool cleared =
        Quorvel::ClearStoppedRuns(installation, std::chrono::steady_clock::now, &voice, &os::StopRequested);
    os::ReleaseStopSignals({SIGINT, SIGTERM});
    if (!cleared || os::StopRequested())
    {
        // What the clean-up had not cleared stays for the next start.
        Quorvel::SayAtStart("stopped: the scripts are not run");
        return 1;
    }
    voice.WaitingOn("starting the engine in " + installation);

    Quorvel::AppDelegate application(&voice);
    // Last resort: an exception that got past every handler ends the run with
    // its crash report on the trace and the failure code 1; the teardown below
    // still runs, so the process ends the way a normal run does.
    int result = 0;
    const bool failed =
        Orrin::ExceptionCatcher([&result] { result = cocos2d::Application::getInstance()->run(); }).IsCaught();
    // The scripts stopped it as they began, unless the run ended before them.
    voice.Stop();
    // Sessions log out and their threads end first, while the components
    // they call are all there: a session's component may outlive the
    // teardown below (a script's reference keeps it), and the session with
    // it, into the process's exit.
    Vl2::IUserClient::StopAllSessions();
    // Stream decode threads end before anything they use is torn down.
    Quorvel::StopMediaThreads();
    // The downloads the components started end with the run, whoever still
    // holds their component, and take their partial files with them.
    Selvane::RunDownloads::EndAll();
    // The components hold Lua references: they go before the Lua state does.
    Selvane::Baal::GetInstance()->Shutdown();
    // The unzips and writes the scripts queued before the end, and the
    // content sync's unzips, are carried out, whoever still holds the
    // component that queued them; a minute at most, and a signal ends the
    // wait at once.
    Selvane::Baal::GetInstance()->GetFileTasks()->Finish(Selvane::FileTaskQueue::EndWaitLimit);
    // The shared pool's last works (content downloads) belonged to components.
    Orrin::ThreadPool::Shutdown();
    int exitCode = failed || Quorvel::EntryScriptFailed() ? 1 : result;
    // A hand-over to the updater comes last, when nothing of this run is left
    // for it to meet.
    if (auto handOver = Selvane::Baal::GetInstance()->TakeHandOver(); handOver && !handOver())
        exitCode = 1;
    return exitCode;
}
