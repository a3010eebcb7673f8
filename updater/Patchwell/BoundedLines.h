#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace Patchwell
{
// Lines that tell of many things of one kind (entries dropped from a record,
// names refused in a list): the first few are told, the rest counted, so a
// record of a million refused names costs a few lines and no memory for
// what it dropped.
class BoundedLines
{
public:
    // Lines of one kind told before the rest are counted.
    static constexpr std::size_t kShown = 20;

    // `kind` ends the closing count's line: "and 3 more entries dropped from
    // <record>" for the kind "entries dropped from <record>".
    void Add(const std::string& kind, std::string line);
    // Counts a line of `kind` and says whether it is told, for a caller that
    // makes the line only then (Tell).
    bool Counts(const std::string& kind) { return ++m_seen[kind] <= kShown; }
    void Tell(std::string line) { m_lines.push_back(std::move(line)); }
    // The lines told since the last call, then a count of each kind's rest.
    std::vector<std::string> Take();

private:
    std::vector<std::string> m_lines;
    // Per kind: lines seen.
    std::map<std::string, std::size_t> m_seen;
};
}
