#include "os/TimedVoice.h"

#include "os/DebugOutput.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

namespace os
{
TimedVoice::TimedVoice(Sink say, std::function<std::string()> report, std::chrono::steady_clock::duration interval,
    std::chrono::steady_clock::time_point origin, VoiceClock now, VoiceWait wait)
    : m_say(std::move(say)), m_report(std::move(report)), m_interval(interval), m_now(std::move(now)),
      m_wait(std::move(wait)), m_last(origin)
{
    if (m_say)
        m_thread = std::thread([this] { Speak(); });
}

TimedVoice::~TimedVoice()
{
    Stop();
}

void TimedVoice::Say(const std::string& line)
{
    if (!m_say)
        return;
    std::lock_guard lock(m_mutex);
    SayHeld(line, m_now());
}

std::function<std::string()> TimedVoice::Report(std::function<std::string()> report)
{
    std::lock_guard lock(m_mutex);
    std::swap(m_report, report);
    m_waitingOn.clear();
    if (std::exchange(m_quiet, false))
        m_last = m_now();
    return report;
}

void TimedVoice::WaitingOn(const std::string& what)
{
    std::lock_guard lock(m_mutex);
    if (what == m_waitingOn)
        return;
    m_waitingOn = what;
    // The worker's own lines came last: the wait counts from now.
    if (std::exchange(m_quiet, false))
        m_last = m_now();
    // Made by the voice, m_mutex held: the seconds up to the moment the
    // line is made for.
    m_report = [this, what, since = m_now()] {
        return what + " (" +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(m_lineTime - since).count()) + " s)";
    };
}

void TimedVoice::Quiet()
{
    std::lock_guard lock(m_mutex);
    m_report = nullptr;
    m_waitingOn.clear();
    m_quiet = true;
}

void TimedVoice::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void TimedVoice::SayHeld(const std::string& line, std::chrono::steady_clock::time_point at)
{
    // The next line is due an interval after the moment this one was made
    // for, not after the clock is read again once it was said: this thread
    // may be held off the processor in between.
    m_say(line);
    m_last = at;
}

void TimedVoice::Speak()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping)
    {
        // One reading of the clock for each line: the moment it is made for.
        const auto now = m_now();
        const auto due = m_last + m_interval;
        if (now < due)
        {
            if (m_wait)
                m_wait(m_wake, lock, due);
            else
                m_wake.wait_for(lock, due - now);
            continue;
        }
        try
        {
            m_lineTime = now;
            const std::string line = m_report ? m_report() : std::string();
            if (line.empty())
                m_last = now;
            else
                SayHeld(line, now);
        }
        catch (const std::exception& error)
        {
            // A report that cannot be made or said (no memory) must not end
            // the process from this thread: the worker goes on, and the
            // voice with it at the next interval.
            // On the stack: the error may be that there is no memory.
            char said[256];
            const int size = std::snprintf(said, sizeof said, "a progress line was lost: %s\n", error.what());
            if (size >= static_cast<int>(sizeof said))
                said[sizeof said - 2] = '\n';
            if (size > 0)
                OutputDebugString(std::string_view(said, std::min<std::size_t>(size, sizeof said - 1)));
            m_last = now;
        }
    }
}
}
