#include "Patchwell/TerminalUi.h"

#include "os/SafePath.h"
#include "os/StopRequest.h"

#include <csignal>
#include <unistd.h>

namespace Patchwell
{
// A terminal shows each line as it comes. Elsewhere (a log, a pipe) the lines
// of a few milliseconds go in one write: a swap of thousands of files would
// otherwise spend more on writing its lines than on its renames.
constexpr auto kLinesHeldAtMost = std::chrono::milliseconds(20);

namespace
{
ssize_t WriteLines(void* writer, const char* bytes, std::size_t size)
{
    // What the writer drops is gone on purpose: the stream must not take it
    // for a failure and stop passing lines on.
    static_cast<os::LineWriter*>(writer)->Write(std::string_view(bytes, size));
    return static_cast<ssize_t>(size);
}
}

TerminalUi::Output::Output(std::FILE* given) : lines((std::fflush(given), ::fileno(given)))
{
    stream = ::fopencookie(&lines, "w", cookie_io_functions_t{nullptr, &WriteLines, nullptr, nullptr});
    own = stream != nullptr;
    if (!own)
        stream = given;
}

TerminalUi::Output::~Output()
{
    if (own)
        std::fclose(stream);
}

TerminalUi::TerminalUi(std::FILE* out, std::FILE* errors)
    : m_outStream(out), m_errorStream(errors), m_out(m_outStream.stream), m_errors(m_errorStream.stream),
      m_interactive(::isatty(::fileno(out)) == 1)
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
    std::fprintf(m_out, "%s\n", os::PrintableName(text).c_str());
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
    const int filled = percent * kWidth / 100;
    std::fprintf(m_out, "\r%s [%.*s%.*s] %3d%%", m_transferName.c_str(), filled, "##############################",
        kWidth - filled, "                              ", percent);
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
    std::fprintf(m_errors, "%s: %s\n", caption.c_str(), os::PrintableName(text).c_str());
    std::fflush(m_errors);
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
    std::fflush(m_out);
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
    std::fflush(m_out);
}

bool TerminalUi::QuitRequested() const
{
    return os::StopRequested();
}

void TerminalUi::EndProgressLine()
{
    if (m_lineOpen)
        std::fputc('\n', m_out);
    m_lineOpen = false;
}
}
