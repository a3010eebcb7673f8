#include "Patchwell/NameRule.h"

#include "Patchwell/FileList.h"
#include "os/ReplacingFile.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace Patchwell
{
namespace
{
NameRule::Checked Refused(std::string reason)
{
    return {{}, std::move(reason)};
}

bool Inside(std::string_view path, std::string_view folder)
{
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// Characters the platform's file systems refuse in a name, besides the
// separators: a name holding one could never be written there. A bit for
// each ASCII character: every name is tested, byte by byte.
constexpr std::uint64_t Bit(int c)
{
    return std::uint64_t{1} << (c % 64);
}
constexpr std::uint64_t kUnwritableBelow64 =
    0xFFFFFFFFu | Bit('"') | Bit('*') | Bit(':') | Bit('<') | Bit('>') | Bit('?');
constexpr std::uint64_t kUnwritableFrom64 = Bit('|') | Bit(0x7F);

bool HoldsUnwritable(std::string_view path)
{
    return std::any_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 64 ? (kUnwritableBelow64 >> byte) & 1 : byte < 128 && (kUnwritableFrom64 >> (byte - 64)) & 1;
    });
}

const char* kMarked = "the swap keeps names beginning with \"_\" or \"new_\" for its own";
}

NameRule::NameRule(OwnFiles own)
    : m_own(std::move(own)), m_downloadFolder(os::FoldName(m_own.downloadFolder).key),
      m_listFile(os::FoldName(m_own.listFile).key),
      m_installedRecord(os::FoldName(MakeLocalListName(m_own.listFile)).key),
      m_configuration(os::FoldName(kConfiguration).key), m_updater(os::FoldName(m_own.updater).key),
      m_game(os::FoldName(m_own.game).key)
{
    if (m_downloadFolder.ends_with('/'))
        m_downloadFolder.pop_back();
}

bool NameRule::IsHidden(std::string_view part)
{
    return part.starts_with('.');
}

bool NameRule::HasHiddenPart(std::string_view path)
{
    for (std::size_t start = 0; start < path.size();)
    {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (IsHidden(path.substr(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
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
    if (HoldsUnwritable(*checked))
        return Refused("it holds a character that file systems of the platform cannot hold in a name");
    std::string_view rest(*checked);
    const bool folder = rest.ends_with('/');
    if (folder)
        rest.remove_suffix(1);
    for (std::size_t start = 0; start <= rest.size();)
    {
        const std::size_t end = std::min(rest.find('/', start), rest.size());
        // The swap gives a file's name "new_" in front: that name must fit too.
        const std::size_t room = end == rest.size() && !folder ? os::kNameMax - kNewMark.size() : os::kNameMax;
        if (end - start > room)
            return Refused("a part of it is longer than a file name may be");
        start = end + 1;
    }
    return {*checked, {}};
}

NameRule::Checked NameRule::Check(std::string_view name, os::NameSource source, Use use) const
{
    Checked checked = CheckRelative(name, source);
    if (!checked)
        return checked;
    std::string_view path(checked.path);
    if (path.ends_with('/'))
        path.remove_suffix(1);
    const os::FoldedName fold = os::FoldName(path);
    if (!fold)
        return Refused(std::string(fold.refusal));
    const std::string& folded = fold.key;
    if (!m_downloadFolder.empty() && Inside(folded, m_downloadFolder))
        return Refused(kInDownloadFolder);
    if (folded == m_configuration)
        return Refused("it is the updater's configuration");
    if (folded == m_installedRecord)
        return Refused("it is the updater's record of installed files");
    if (use != Use::List && !m_listFile.empty() && folded == m_listFile)
        return Refused("it is the file the updater keeps the server's list in");
    // Keys against keys: a key is in the folded case, whatever the mark's.
    static const std::string newMark = os::FoldName(kNewMark).key;
    static const std::string oldMark = os::FoldName(kOldMark).key;
    for (std::size_t start = 0; start < folded.size();)
    {
        const std::size_t end = std::min(folded.find('/', start), folded.size());
        const std::string_view part = std::string_view(folded).substr(start, end - start);
        if (part.starts_with(oldMark) || part.starts_with(newMark))
            return Refused(kMarked);
        start = end + 1;
    }
    if (HasHiddenPart(path))
        return Refused("it is hidden: the updater keeps hidden names for its own");
    if (use == Use::List && (folded == m_updater || folded == m_game))
        return Refused("it names a program the updater runs with");
    if (use == Use::Game && folded.find('/') != std::string::npos)
        return Refused("it is not beside the updater");
    return checked;
}
}
