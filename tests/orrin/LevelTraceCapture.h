#pragma once

#include "TraceRecorder.h"

#include <string>
#include <vector>

// Records every trace line written while it exists, as "<level> <text>", for
// the cases where the level is part of what is checked.
class LevelTraceCapture
{
public:
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        for (const TraceRecorder::Line& line : m_recorder.Lines())
            lines.push_back(std::to_string(line.level) + " " + line.text);
        return lines;
    }

private:
    TraceRecorder m_recorder;
};
