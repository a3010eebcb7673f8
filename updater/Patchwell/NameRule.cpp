#include "Patchwell/NameRule.h"

#include "os/ReplacingFile.h"

#include <utility>

namespace Patchwell
{
namespace
{
NameRule::Checked Refused(std::string reason)
{
    return {NameRule::Verdict::Refused, {}, std::move(reason)};
}

bool Inside(std::string_view path, std::string_view folder)
{
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}
}

NameRule::NameRule(std::string downloadFolder, std::string installedRecord)
    : m_downloadFolder(std::move(downloadFolder)), m_installedRecord(std::move(installedRecord))
{
    if (m_downloadFolder.ends_with('/'))
        m_downloadFolder.pop_back();
}

NameRule::Checked NameRule::CheckRelative(std::string_view name, os::NameSource source)
{
    if (name.size() > kMaxNameBytes)
        return Refused("it is longer than a file list's line holds");
    if (name.starts_with("./"))
        name.remove_prefix(2);
    const auto checked = os::CheckRelativeName(name, source);
    if (!checked)
        return Refused("it leads out of the installation");
    std::string_view rest(*checked);
    const bool folder = rest.ends_with('/');
    if (folder)
        rest.remove_suffix(1);
    for (std::size_t start = 0; start <= rest.size();)
    {
        const std::size_t end = std::min(rest.find('/', start), rest.size());
        // The swap gives a file's name "new_" in front: that name must fit too.
        const std::size_t room = end == rest.size() && !folder ? os::kNameMax - kLongestMark : os::kNameMax;
        if (end - start > room)
            return Refused("a part of it is longer than a file name may be");
        start = end + 1;
    }
    return {Verdict::Taken, *checked, {}};
}

NameRule::Checked NameRule::Check(std::string_view name, os::NameSource source) const
{
    Checked checked = CheckRelative(name, source);
    if (!checked)
        return checked;
    std::string_view path(checked.path);
    if (path.ends_with('/'))
        path.remove_suffix(1);
    if (!m_downloadFolder.empty() && Inside(path, m_downloadFolder))
        return Refused(kInDownloadFolder);
    if (path == m_installedRecord)
        return Refused("it is the updater's record of installed files");
    bool hidden = false;
    for (std::size_t start = 0; start < path.size();)
    {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.starts_with('_') || part.starts_with("new_"))
            return Refused("the swap keeps names beginning with \"_\" or \"new_\" for its own");
        hidden = hidden || part.starts_with('.');
        start = end + 1;
    }
    if (hidden)
        return {Verdict::Hidden, std::move(checked.path), "it is hidden: the updater keeps hidden names for its own"};
    return checked;
}
}
