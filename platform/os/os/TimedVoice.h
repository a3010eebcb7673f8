#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// A voice on a clock, for a worker that must speak while it works: its own
// thread says a line whenever none was said for an interval, from a given
// moment on, made of what the worker's counters hold then. A worker's call
// that blocks for seconds (a slow or failing disk) cannot silence it.
namespace os
{
using VoiceClock = std::function<std::chrono::steady_clock::time_point()>;

// Waits, `lock` held, until `until` on the voice's clock or until `wake` is
// notified; it may return sooner. Unset: the voice's own wait, on its clock.
using VoiceWait = std::function<void(
    std::condition_variable& wake, std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until)>;

class TimedVoice
{
public:
    using Sink = std::function<void(const std::string& line)>;

    // Speaks to `say` until Stop: a line of the worker's (Say), or where none
    // came for `interval` since the last line (since `origin` for the
    // first), what `report` makes of the worker's counters (read on the
    // voice's thread, so they are atomics or under a lock of their own).
    // The lines reach `say` one at a time, from either thread. Without a
    // `say` there is no one to speak to: no thread is started.
    TimedVoice(Sink say, std::function<std::string()> report, std::chrono::steady_clock::duration interval,
        std::chrono::steady_clock::time_point origin, VoiceClock now = std::chrono::steady_clock::now,
        VoiceWait wait = {});
    // Stops it.
    ~TimedVoice();
    TimedVoice(const TimedVoice&) = delete;
    TimedVoice& operator=(const TimedVoice&) = delete;

    // Says a line of the worker's now; the next report is due an interval
    // after it.
    void Say(const std::string& line);

    // From now on its reports are what `report` makes (the next is due an
    // interval after the last line, as before); gives back the one it had.
    std::function<std::string()> Report(std::function<std::string()> report);

    // From now on its reports say what the worker waits on, with the
    // seconds it has waited on it ("reading /opt/velmora/Patchwell.ccfg
    // (10 s)"): a program's start tells each of its steps so. Told the same
    // again, the wait goes on: its seconds count from the first time.
    void WaitingOn(const std::string& what);

    // Says nothing from now on, while the worker's own lines say how it goes
    // (a transfer's progress), until WaitingOn (or Report) tells it what to
    // say again: its first report then is due an interval after that.
    void Quiet();

    // Ends the voice's thread and joins it: no report comes after this.
    void Stop();

private:
    void Speak();
    // Passes `line`, made for the moment `at`, on, m_mutex held, and counts
    // the interval from `at`.
    void SayHeld(const std::string& line, std::chrono::steady_clock::time_point at);

    Sink m_say;
    std::function<std::string()> m_report;
    std::chrono::steady_clock::duration m_interval;
    VoiceClock m_now;
    VoiceWait m_wait;
    // Held while a line is said, so that lines come one at a time.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::chrono::steady_clock::time_point m_last;
    // The moment the report being made is for, read once for its line.
    std::chrono::steady_clock::time_point m_lineTime;
    // What WaitingOn made the report say; empty once another report is set.
    std::string m_waitingOn;
    // Quiet: the interval before the next report counts from WaitingOn.
    bool m_quiet = false;
    bool m_stopping = false;
    // Last: started once everything it reads is set.
    std::thread m_thread;
};
}
