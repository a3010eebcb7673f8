#pragma once

#include "Patchwell/UserInterface.h"
#include "os/LineWriter.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace Patchwell
{
// The updater's front end in a terminal: status texts as lines, a progress bar
// per file (redrawn in place on a terminal, one line when done otherwise), the
// message box as a printed error. An interrupt, hang-up or termination signal
// stands for closing the window. Any thread may call it (the start-up
// clean-up's voice speaks from its own). Its lines go whole to the line
// writers of its outputs: a reader of the output that stops reading (a pager
// not scrolled) holds the work a moment at most, and what cannot be written
// by then is dropped a whole line at a time (os::LineWriter).
class TerminalUi : public UserInterface
{
public:
    TerminalUi(os::LineWriter& out = os::StandardOutput(), os::LineWriter& errors = os::StandardError());
    ~TerminalUi() override;

    // Routes SIGINT, SIGTERM and SIGHUP to QuitRequested.
    static void InstallQuitSignals();

    void SetStatusText(const std::string& text) override;
    void BeginTransfer(const std::string& name) override;
    void SetProgress(int percent) override;
    void ShowError(const std::string& caption, const std::string& text) override;
    void PumpMessages() override;
    // Where lines were dropped, their count is tried once more, without
    // waiting: what it does not tell, the game started next counts
    // (os::Outputs::HandedOver).
    void EndOutput() override;
    bool QuitRequested() const override;

private:
    void EndProgressLine();
    // Passes the lines said so far on: at once on a terminal or when `now`,
    // else when the last were passed on 20 ms ago or more; until then they
    // are held, and the flusher passes them on when that time comes.
    void Flush(bool now);
    void FlushHeld();
    // The flusher's thread, outside a terminal: what is held reaches the
    // output within 20 ms, whatever the caller does next (a call that blocks
    // for a minute).
    void PassHeldOn();

    os::LineWriter& m_out;
    os::LineWriter& m_errors;
    bool m_interactive;
    // Guards everything below, and the writes.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // The lines said and not yet passed on, whole (on a terminal, a progress
    // bar drawn last goes without its line end, as it is drawn in place).
    std::string m_said;
    // Lines are held for the flusher.
    bool m_held = false;
    bool m_ending = false;
    bool m_transferActive = false;
    bool m_lineOpen = false;
    int m_percent = -1;
    std::string m_transferName;
    std::string m_lastStatus;
    std::chrono::steady_clock::time_point m_lastFlush{};
    // Last: started once everything it reads is set.
    std::thread m_flusher;
};
}
