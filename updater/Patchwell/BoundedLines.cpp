#include "Patchwell/BoundedLines.h"

#include <utility>

namespace Patchwell
{
void BoundedLines::Add(const std::string& kind, std::string line)
{
    if (++m_seen[kind] <= kShown)
        m_lines.push_back(std::move(line));
}

std::vector<std::string> BoundedLines::Take()
{
    std::vector<std::string> lines = std::exchange(m_lines, {});
    for (const auto& [kind, seen] : std::exchange(m_seen, {}))
        if (seen > kShown)
            lines.push_back("and " + std::to_string(seen - kShown) + " more " + kind);
    return lines;
}
}
