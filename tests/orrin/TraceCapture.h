/*
 * Gathers every trace message into a vector while the object lives. It registers a listener at the
 * verbose threshold that appends to the owner's vector, and removes it on destruction.
 */
#pragma once

#include "Orrin/Trace.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Collects every trace line written while it lives.
class TraceCapture
{
public:
    TraceCapture()
    {
        auto listener = std::make_unique<Listener>(m_lines);
        // Kept raw because the trace manager takes ownership; the pointer is used only to remove
        // the listener again.
        m_listener = listener.get();
        Orrin::Trace::TraceManager::Instance().AddListener(std::move(listener), Orrin::Trace::LevelVerbose);
    }
    ~TraceCapture() { Orrin::Trace::TraceManager::Instance().RemoveListener(m_listener); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<std::string> Lines() const
    {
        // Copies under the tracer's own mutex, which writes from other threads wait for, so no
        // Write runs during the copy.
        std::lock_guard lock(Orrin::Trace::GetMutex());
        return m_lines;
    }

private:
    class Listener : public Orrin::Trace::Listener
    {
    public:
        explicit Listener(std::vector<std::string>& lines) : m_lines(lines) {}
        void Write(std::int32_t, std::string_view message) override { m_lines.emplace_back(message); }

    private:
        std::vector<std::string>& m_lines;
    };

    std::vector<std::string> m_lines;
    Listener* m_listener;
};
