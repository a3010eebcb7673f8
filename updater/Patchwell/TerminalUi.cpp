#include "Patchwell/TerminalUi.h"

#include "os/SafePath.h"
#include "os/StopRequest.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace Patchwell
{
// A terminal shows each line as it comes. Elsewhere (a log, a pipe) the lines
// of a few milliseconds go in one write: a swap of thousands of files would
// otherwise spend more on writing its lines than on its renames.
constexpr auto kLinesHeldAtMost = std::chrono::milliseconds(20);

TerminalUi::TerminalUi(os::LineWriter& out, os::LineWriter& errors)
    : m_out(out), m_errors(errors), m_interactive(::isatty(out.Descriptor()) == 1)
{
    if (!m_interactive)
        m_flusher = std::thread([this] { PassHeldOn(); });
}

void TerminalUi::InstallQuitSignals()
{
    os::CatchStopSignals({SIGINT, SIGTERM, SIGHUP});
}

void TerminalUi::SetStatusText(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    // A step that is retried shows the same text every millisecond; print it once.
    if (text == m_lastStatus)
        return;
    m_lastStatus = text;
    // A status during a transfer tells how it ended: its bar is done.
    m_transferActive = false;
    EndProgressLine();
    // Names from the server reach these texts: a control byte is shown as
    // "\xNN" instead of steering the terminal.
    m_said += os::PrintableName(text);
    m_said += '\n';
    Flush(false);
}

void TerminalUi::BeginTransfer(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    EndProgressLine();
    m_transferName = os::PrintableName(name);
    m_transferActive = true;
    m_percent = -1;
}

void TerminalUi::SetProgress(int percent)
{
    std::lock_guard lock(m_mutex);
    if (!m_transferActive || percent == m_percent)
        return;
    m_percent = percent;
    if (!m_interactive && percent < 100)
        return;
    constexpr int kWidth = 30;
    const int filled = std::clamp(percent, 0, 100) * kWidth / 100;
    char shown[16];
    std::snprintf(shown, sizeof shown, "%3d%%", percent);
    m_said +=
        '\r' + m_transferName + " [" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "] " + shown;
    m_lineOpen = true;
    if (percent >= 100)
    {
        EndProgressLine();
        m_transferActive = false;
    }
    Flush(false);
}

void TerminalUi::ShowError(const std::string& caption, const std::string& text)
{
    std::lock_guard lock(m_mutex);
    EndProgressLine();
    // The lines before it come before it.
    Flush(true);
    m_errors.Write(caption + ": " + os::PrintableName(text) + "\n");
}

void TerminalUi::PumpMessages()
{
    std::lock_guard lock(m_mutex);
    Flush(false);
}

void TerminalUi::Flush(bool now)
{
    if (!now && !m_interactive && std::chrono::steady_clock::now() - m_lastFlush < kLinesHeldAtMost)
    {
        if (!m_held)
        {
            m_held = true;
            m_wake.notify_one();
        }
        return;
    }
    FlushHeld();
}

void TerminalUi::FlushHeld()
{
    if (!m_said.empty())
        m_out.Write(m_said);
    m_said.clear();
    m_lastFlush = std::chrono::steady_clock::now();
    m_held = false;
}

void TerminalUi::PassHeldOn()
{
    std::unique_lock lock(m_mutex);
    while (!m_ending)
    {
        if (!m_held)
            m_wake.wait(lock);
        else if (const auto due = m_lastFlush + kLinesHeldAtMost; std::chrono::steady_clock::now() < due)
            m_wake.wait_until(lock, due);
        else
            FlushHeld();
    }
}

TerminalUi::~TerminalUi()
{
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_one();
    if (m_flusher.joinable())
        m_flusher.join();
    EndOutput();
}

void TerminalUi::EndOutput()
{
    std::lock_guard lock(m_mutex);
    FlushHeld();
    // Lines dropped last are counted where the output takes the count now:
    // the reader read again after them. It waits for no reader.
    m_out.Write({});
    if (&m_errors != &m_out)
        m_errors.Write({});
}

bool TerminalUi::QuitRequested() const
{
    return os::StopRequested();
}

void TerminalUi::EndProgressLine()
{
    if (m_lineOpen)
        m_said += '\n';
    m_lineOpen = false;
}
}
