/*
 * Add keeps a line only while its kind's count stays within kShown, and Take empties both members,
 * adding one count line for each kind that went past kShown.
 */
#include "Patchwell/BoundedLines.h"

#include <utility>

namespace Patchwell
{
void BoundedLines::Add(const std::string& kind, std::string line)
{
    if (Counts(kind))
        Tell(std::move(line));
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
