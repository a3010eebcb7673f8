// Patchwell: brings the installation in the current folder up to date and
// starts the game. The command line is not read. No privileges are enabled:
// renaming and deleting the installation's files needs none beyond the user's.
#include "Patchwell/FileOperations.h"
#include "Patchwell/TerminalUi.h"
#include "Patchwell/Updater.h"
#include "os/LineWriter.h"
#include "os/Process.h"
#include "os/ProcessIdentity.h"
#include "os/StoppedRuns.h"
#include "os/TimedVoice.h"

#include <chrono>
#include <csignal>

int main()
{
    // Before any thread, which may read the environment: the lines the game
    // could not show as it handed over are counted before this run's.
    os::TakeLinesNotShown();
    // A closed output must not end the updater in the middle of a swap.
    std::signal(SIGPIPE, SIG_IGN);
    Patchwell::TerminalUi::InstallQuitSignals();
    Patchwell::TerminalUi ui;
    // From the updater's first instant until it asks for the file list, and
    // from its last download until the swap's first move, a line at least
    // every interval says what it waits on, however long one call blocks (a
    // stalled or spun-down disk).
    os::TimedVoice voice([&ui](const std::string& line) { ui.SetStatusText(line); }, nullptr,
        os::kClearingReportInterval, os::ThisProcessStartedAt().value_or(std::chrono::steady_clock::now()));
    const std::string installation = os::GetCurrentFolder();
    voice.WaitingOn("opening the installation " + installation);
    // The swap acts through the installation's folders, opened without following links.
    Patchwell::FileOperations operations(installation);
    Patchwell::Updater updater(
        ui, operations, installation, os::GetExecutablePath(), &std::chrono::steady_clock::now, &voice);
    return updater.Run();
}
