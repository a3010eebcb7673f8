#pragma once

#include "Orrin/Trace.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Records every trace line written while it exists, as "<level> <text>", for
// the cases where the level is part of what is checked.
class LevelTraceCapture
{
public:
    LevelTraceCapture()
    {
        auto listener = std::make_unique<Listener>(*this);
        m_listener = listener.get();
        Orrin::Trace::TraceManager::Instance().AddListener(std::move(listener), Orrin::Trace::LevelVerbose);
    }
    ~LevelTraceCapture() { Orrin::Trace::TraceManager::Instance().RemoveListener(m_listener); }
    LevelTraceCapture(const LevelTraceCapture&) = delete;
    LevelTraceCapture& operator=(const LevelTraceCapture&) = delete;

    std::vector<std::string> Lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    class Listener : public Orrin::Trace::Listener
    {
    public:
        explicit Listener(LevelTraceCapture& owner) : m_owner(owner) {}
        void Write(std::int32_t level, std::string_view message) override
        {
            std::lock_guard lock(m_owner.m_mutex);
            m_owner.m_lines.push_back(std::to_string(level) + " " + std::string(message));
        }

    private:
        LevelTraceCapture& m_owner;
    };

    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    Orrin::Trace::Listener* m_listener;
};
