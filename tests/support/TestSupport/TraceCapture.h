#pragma once

#include "Orrin/Trace.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace TestSupport
{
// Records every trace line with its level while it lives; threads may write
// while the test reads. The one trace capture of the tests.
class TraceCapture
{
public:
    struct Line
    {
        std::int32_t level;
        std::string text;
    };

    TraceCapture()
    {
        auto listener = std::make_unique<Listener>(*this);
        m_listener = listener.get();
        Orrin::Trace::TraceManager::Instance().AddListener(std::move(listener), 0);
    }

    ~TraceCapture() { Orrin::Trace::TraceManager::Instance().RemoveListener(m_listener); }

    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<Line> Lines() const
    {
        std::lock_guard lock(m_lock);
        return m_lines;
    }

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const Line& line : Lines())
            texts.push_back(line.text);
        return texts;
    }

    // Each line as "<level> <text>", where the level is part of what is checked.
    std::vector<std::string> LevelLines() const
    {
        std::vector<std::string> lines;
        for (const Line& line : Lines())
            lines.push_back(std::to_string(line.level) + " " + line.text);
        return lines;
    }

    // How many lines are exactly the text.
    std::size_t Count(std::string_view text) const
    {
        std::lock_guard lock(m_lock);
        return std::count_if(m_lines.begin(), m_lines.end(), [&](const Line& line) { return line.text == text; });
    }
    bool HasLine(std::string_view text) const { return Count(text) > 0; }

    // Whether a line holds the text somewhere.
    bool Contains(std::string_view part) const { return Find(part) != nullptr; }
    // The level of the first line holding the text; 0 when none.
    std::int32_t LevelOf(std::string_view part) const
    {
        auto line = Find(part);
        return line ? line->level : 0;
    }
    // Every line's text, each followed by a line feed.
    std::string All() const
    {
        std::string all;
        for (const Line& line : Lines())
            all += line.text + "\n";
        return all;
    }

private:
    class Listener : public Orrin::Trace::Listener
    {
    public:
        explicit Listener(TraceCapture& owner) : m_owner(owner) {}
        void Write(std::int32_t level, std::string_view message) override
        {
            std::lock_guard lock(m_owner.m_lock);
            m_owner.m_lines.push_back({level, std::string(message)});
        }

    private:
        TraceCapture& m_owner;
    };

    std::unique_ptr<Line> Find(std::string_view part) const
    {
        for (const Line& line : Lines())
            if (line.text.find(part) != std::string::npos)
                return std::make_unique<Line>(line);
        return nullptr;
    }

    mutable std::mutex m_lock;
    std::vector<Line> m_lines;
    Listener* m_listener = nullptr;
};
}
