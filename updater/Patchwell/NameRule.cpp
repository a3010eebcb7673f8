#include "Patchwell/NameRule.h"

#include "Patchwell/FileList.h"
#include "os/ReplacingFile.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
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

// The letters' case as the C library knows it for UTF-8, whatever the
// process's own locale; none where the system has no such locale.
locale_t Utf8Letters()
{
    static const locale_t letters = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return letters;
}

// The code point of the UTF-8 sequence at `at` and its length; 0 for a byte
// that begins none.
std::size_t DecodeAt(std::string_view text, std::size_t at, char32_t& point)
{
    const auto byte = static_cast<unsigned char>(text[at]);
    const std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    point = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
    {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (next & 0x3F);
    }
    return length;
}

void Encode(char32_t point, std::string& out)
{
    if (point < 0x80)
        out += static_cast<char>(point);
    else if (point < 0x800)
        out += {static_cast<char>(0xC0 | (point >> 6)), static_cast<char>(0x80 | (point & 0x3F))};
    else if (point < 0x10000)
        out += {static_cast<char>(0xE0 | (point >> 12)), static_cast<char>(0x80 | ((point >> 6) & 0x3F)),
            static_cast<char>(0x80 | (point & 0x3F))};
    else
        out += {static_cast<char>(0xF0 | (point >> 18)), static_cast<char>(0x80 | ((point >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((point >> 6) & 0x3F)), static_cast<char>(0x80 | (point & 0x3F))};
}

const char* kMarked = "the swap keeps names beginning with \"_\" or \"new_\" for its own";
}

NameRule::NameRule(OwnFiles own)
    : m_own(std::move(own)), m_downloadFolder(FoldCase(m_own.downloadFolder)), m_listFile(FoldCase(m_own.listFile)),
      m_installedRecord(FoldCase(MakeLocalListName(m_own.listFile))), m_configuration(FoldCase(kConfiguration)),
      m_updater(FoldCase(m_own.updater)), m_game(FoldCase(m_own.game))
{
    if (m_downloadFolder.ends_with('/'))
        m_downloadFolder.pop_back();
}

std::string NameRule::FoldCase(std::string_view name)
{
    std::string folded;
    folded.reserve(name.size());
    const locale_t letters = Utf8Letters();
    for (std::size_t at = 0; at < name.size();)
    {
        char32_t point = 0;
        const std::size_t length = DecodeAt(name, at, point);
        if (length == 0)
        {
            folded += name[at++];
            continue;
        }
        if (point < 0x80)
            folded += static_cast<char>(point >= 'a' && point <= 'z' ? point - 'a' + 'A' : point);
        else if (letters != nullptr)
            Encode(static_cast<char32_t>(::towupper_l(static_cast<wint_t>(point), letters)), folded);
        else
            folded.append(name.substr(at, length));
        at += length;
    }
    return folded;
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
    const std::string folded = FoldCase(path);
    if (!m_downloadFolder.empty() && Inside(folded, m_downloadFolder))
        return Refused(kInDownloadFolder);
    if (folded == m_configuration)
        return Refused("it is the updater's configuration");
    if (folded == m_installedRecord)
        return Refused("it is the updater's record of installed files");
    if (use != Use::List && !m_listFile.empty() && folded == m_listFile)
        return Refused("it is the file the updater keeps the server's list in");
    static const std::string newMark = FoldCase(kNewMark);
    for (std::size_t start = 0; start < folded.size();)
    {
        const std::size_t end = std::min(folded.find('/', start), folded.size());
        const std::string_view part = std::string_view(folded).substr(start, end - start);
        if (part.starts_with(kOldMark) || part.starts_with(newMark))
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
