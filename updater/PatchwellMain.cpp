// Patchwell: brings the installation in the current folder up to date and
// starts the game. The command line is not read. No privileges are enabled:
// renaming and deleting the installation's files needs none beyond the user's.
#include "Patchwell/FileOperations.h"
#include "Patchwell/TerminalUi.h"
#include "Patchwell/Updater.h"
#include "os/Process.h"
#include "os/ProcessIdentity.h"

#include <chrono>
#include <csignal>

int main()
{
    // A closed output must not end the updater in the middle of a swap.
    std::signal(SIGPIPE, SIG_IGN);
    Patchwell::TerminalUi::InstallQuitSignals();
    Patchwell::TerminalUi ui;
    const std::string installation = os::GetCurrentFolder();
    // The swap acts through the installation's folders, opened without following links.
    Patchwell::FileOperations operations(installation);
    // The start-up clean-up's lines count from the updater's start.
    Patchwell::Updater updater(ui, operations, installation, os::GetExecutablePath(), &std::chrono::steady_clock::now,
        os::ThisProcessStartedAt());
    return updater.Run();
}
