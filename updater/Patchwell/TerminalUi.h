#pragma once

#include "Patchwell/UserInterface.h"

#include <cstdio>
#include <string>

namespace Patchwell
{
// The updater's front end in a terminal: status texts as lines, a progress bar
// per file (redrawn in place on a terminal, one line when done otherwise), the
// message box as a printed error. An interrupt, hang-up or termination signal
// stands for closing the window.
class TerminalUi : public UserInterface
{
public:
    TerminalUi(std::FILE* out = stdout, std::FILE* errors = stderr);

    // Routes SIGINT, SIGTERM and SIGHUP to QuitRequested.
    static void InstallQuitSignals();

    void SetStatusText(const std::string& text) override;
    void BeginTransfer(const std::string& name) override;
    void SetProgress(int percent) override;
    void ShowError(const std::string& caption, const std::string& text) override;
    void PumpMessages() override {}
    bool QuitRequested() const override;

private:
    void EndProgressLine();

    std::FILE* m_out;
    std::FILE* m_errors;
    bool m_interactive;
    bool m_transferActive = false;
    bool m_lineOpen = false;
    int m_percent = -1;
    std::string m_transferName;
    std::string m_lastStatus;
};
}
