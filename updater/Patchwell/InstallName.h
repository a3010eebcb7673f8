#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <iterator>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Patchwell
{
// A file or folder of the installation, relative to it, "/" between folders
// and no "./" in front: the one form every name the updater keeps has, in
// its records, its lists, the swap and the listings of its folders.
//
// Two names are one when the file systems an installation may lie on may
// take them for one file (os::FoldName: letters in any case, composed or
// not, "ß" and "SS"). Equality, ordering and hashing are that comparison
// and no other, so that no name is ever compared by its bytes: "Data/a.txt"
// and "data/A.TXT" are one name. The spelling stays as it was given, for the
// file system (which reaches a file by it) and for what is shown.
//
// The order puts a folder's names right after it ("a", "a/b", "a/c", then
// "a-b"), so everything at or below a name is one range of an ordered
// container (AtOrBelow).
class InstallName
{
public:
    InstallName() = default;
    explicit InstallName(std::string spelling) : InstallName(std::move(spelling), nullptr) {}
    // As above; `refusal`, where given, says why the file systems' fold of
    // the name cannot be told (os::FoldedName), empty where it can: the name
    // rule refuses such a name.
    InstallName(std::string spelling, std::string_view* refusal);

    const std::string& Spelling() const { return m_spelling; }
    bool Empty() const { return m_spelling.empty(); }

    // The folder it lies in; empty at the top.
    InstallName Folder() const;
    // Its last part: the file's own name.
    std::string_view FileName() const;
    // The name `part` in this folder (the top when this is empty).
    InstallName Child(std::string_view part) const;
    // The name with `mark` before its file name: "sub/new_name".
    InstallName Marked(std::string_view mark) const;
    // True when it lies below `folder` (not `folder` itself).
    bool Below(const InstallName& folder) const;
    // The folders on its way, the top's first ("a", "a/b" for "a/b/c").
    std::vector<InstallName> FoldersOnItsWay() const;

    // True when the two are spelt alike, byte for byte: how a file system
    // that keeps "f" and "F" apart tells two of one name.
    bool SameSpelling(const InstallName& other) const { return m_spelling == other.m_spelling; }

    friend bool operator==(const InstallName& first, const InstallName& second) { return first.m_key == second.m_key; }
    friend std::strong_ordering operator<=>(const InstallName& first, const InstallName& second)
    {
        return first.m_key <=> second.m_key;
    }
    std::size_t Hash() const { return std::hash<std::string>{}(m_key); }

private:
    std::string m_spelling;
    // The fold, with "\0" for "/": no name holds a zero byte, so a folder's
    // names sort right after it.
    std::string m_key;
};

// The name an entry of a container keyed by InstallName holds: a map's key,
// or a set's element.
template <typename Entry>
const InstallName& NameOf(const Entry& entry)
{
    if constexpr (requires { entry.first; })
        return entry.first;
    else
        return entry;
}

// The entries of an ordered container keyed by InstallName (a map or a set)
// that are `name` or lie below it, as one range.
template <typename Container>
auto AtOrBelow(Container& container, const InstallName& name)
{
    auto first = container.lower_bound(name);
    auto last = first;
    while (last != container.end() && (NameOf(*last) == name || NameOf(*last).Below(name)))
        ++last;
    return std::ranges::subrange(first, last);
}
}

template <>
struct std::hash<Patchwell::InstallName>
{
    std::size_t operator()(const Patchwell::InstallName& name) const { return name.Hash(); }
};
