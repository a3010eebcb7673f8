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

bool AtOrBelow(const InstallName& name, const InstallName& folder)
{
    return name == folder || name.Below(folder);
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

// The reasons, in one place (but kInDownloadFolder, which tests name, in the header).
constexpr const char* kLongerThanALine = "it is longer than a file list's line holds";
constexpr const char* kLeadsOut = "it leads out of the installation";
constexpr const char* kUnwritable = "it holds a character that file systems of the platform cannot hold in a name";
constexpr const char* kPartTooLong = "a part of it is longer than a file name may be";
constexpr const char* kMarked = "the swap keeps names beginning with \"_\" or \"new_\" for its own";
constexpr const char* kHidden = "it is hidden: the updater keeps hidden names for its own";
constexpr const char* kDropped = "a part of it ends in a dot or a blank, which the platform's file systems drop";
constexpr const char* kDevice = "a part of it is a name the platform keeps for a device";
constexpr const char* kOwnFolder = "it stands where a folder of the updater's own must be";
constexpr const char* kNotBeside = "it is not beside the updater";
// The updater's own names in words, for the two reasons below.
constexpr const char* kConfigurationWords = "the updater's configuration";
constexpr const char* kRecordWords = "the updater's record of installed files";
constexpr const char* kListWords = "the file the updater keeps the server's list in";
constexpr const char* kProgramWords = "a program the updater runs with";
std::string ItIs(std::string_view what)
{
    return "it is " + std::string(what);
}
std::string NeedsAFolderAt(std::string_view what)
{
    return "it needs a folder where " + std::string(what) + " is";
}

// Calls `part` with each part of a "/" separated path, and with the path up
// to it; stops at the first call that returns true, and says so.
template <typename Visit>
bool AnyPart(std::string_view path, Visit part)
{
    for (std::size_t start = 0; start <= path.size();)
    {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (part(path.substr(start, end - start), path.substr(0, end)))
            return true;
        start = end + 1;
    }
    return false;
}

std::string_view WithoutDroppedEnd(std::string_view part)
{
    while (part.ends_with('.') || part.ends_with(' '))
        part.remove_suffix(1);
    return part;
}

// The path as the platform's file systems store it: each part without the
// dots and blanks at its end, which they drop ("game." is "game").
std::string StoredForm(std::string_view path)
{
    std::string stored;
    stored.reserve(path.size());
    AnyPart(path, [&stored](std::string_view part, std::string_view upTo) {
        if (upTo.size() > part.size())
            stored += '/';
        stored += WithoutDroppedEnd(part);
        return false;
    });
    return stored;
}

// The platform opens a device for these names in any folder, in any case,
// with or without an extension and blanks before it ("nul.tar.gz",
// "Con .txt"): no file can have one.
bool IsDeviceName(std::string_view part)
{
    std::string_view stem = part.substr(0, part.find('.'));
    while (stem.ends_with(' '))
        stem.remove_suffix(1);
    if (stem.size() < 3)
        return false;
    std::string lower(stem);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    const std::string_view word = std::string_view(lower).substr(0, 3);
    const std::string_view number = std::string_view(lower).substr(3);
    if (number.empty())
        return word == "con" || word == "prn" || word == "aux" || word == "nul";
    // A digit, or a superscript one, two or three in UTF-8.
    return (word == "com" || word == "lpt") && ((number.size() == 1 && number[0] >= '0' && number[0] <= '9') ||
                                                   number == "\u00B9" || number == "\u00B2" || number == "\u00B3");
}

// Why a path with a part the platform's file systems would drop or open as
// a device is refused; null when it has none.
const char* RefusalOfPlatformNames(std::string_view path)
{
    const char* reason = nullptr;
    AnyPart(path, [&reason](std::string_view part, std::string_view) {
        reason = WithoutDroppedEnd(part).size() != part.size() ? kDropped : IsDeviceName(part) ? kDevice : nullptr;
        return reason != nullptr;
    });
    return reason;
}

// The name as the platform's file systems store it; empty for an empty path.
InstallName Stored(std::string_view path)
{
    return InstallName(StoredForm(path));
}

// The swap's mark `name` begins with, as the file systems take names ("New_x"
// begins with "new_"): where `name` is longer than the mark, or with
// `alone`, the mark itself; empty for none.
std::string_view MarkBeginning(std::string_view name, bool alone)
{
    // Only "_" folds to "_", and of ASCII only "n" and "N" to "n": most
    // names are told by their first byte.
    if (name.empty() ||
        (name[0] != '_' && name[0] != 'n' && name[0] != 'N' && static_cast<unsigned char>(name[0]) < 0x80))
        return {};
    for (const std::string_view mark : {kNewMark, kOldMark})
        if ((name.size() > mark.size() || (alone && name.size() == mark.size())) &&
            InstallName(std::string(name.substr(0, mark.size()))) == InstallName(std::string(mark)))
            return mark;
    return {};
}
}

std::string_view NameRule::MarkOf(std::string_view name)
{
    return MarkBeginning(name, false);
}

NameRule::NameRule(OwnFiles own) : m_own(std::move(own))
{
    std::string_view download(m_own.downloadFolder);
    if (download.ends_with('/'))
        download.remove_suffix(1);
    m_downloadFolder = Stored(download);
    const InstallName list = Stored(m_own.listFile);
    const InstallName record = Stored(MakeLocalListName(m_own.listFile));
    using Kind = OwnName::Kind;
    const OwnName names[] = {{Kind::Configuration, Stored(kConfiguration), kConfigurationWords},
        {Kind::Record, record, kRecordWords}, {Kind::List, list, kListWords},
        {Kind::Program, Stored(m_own.updater), kProgramWords}, {Kind::Program, Stored(m_own.game), kProgramWords}};
    for (const OwnName& name : names)
        if (!name.name.Empty())
            m_ownNames.push_back(name);
    // The folders on the way to the download folder, the list and its record.
    for (const InstallName* path : std::initializer_list<const InstallName*>{&m_downloadFolder, &list, &record})
        for (auto& folder : path->FoldersOnItsWay())
            m_ownFolders.push_back(std::move(folder));
}

bool NameRule::IsHidden(std::string_view part)
{
    return part.starts_with('.');
}

bool NameRule::HasHiddenPart(std::string_view path)
{
    return AnyPart(path, [](std::string_view part, std::string_view) { return IsHidden(part); });
}

NameRule::Checked NameRule::Confine(std::string_view name, os::NameSource source)
{
    if (name.size() > kMaxNameBytes)
        return Refused(kLongerThanALine);
    if (name.starts_with("./"))
        name.remove_prefix(2);
    const auto checked = os::CheckRelativeName(name, source);
    if (!checked)
        return Refused(kLeadsOut);
    if (HoldsUnwritable(*checked))
        return Refused(kUnwritable);
    std::string_view rest(*checked);
    const bool folder = rest.ends_with('/');
    if (folder)
        rest.remove_suffix(1);
    const bool tooLong = AnyPart(rest, [&rest, folder](std::string_view part, std::string_view upTo) {
        // The swap gives a file's name "new_" in front: that name must fit too.
        const bool file = upTo.size() == rest.size() && !folder;
        return part.size() > (file ? os::kNameMax - kNewMark.size() : os::kNameMax);
    });
    if (tooLong)
        return Refused(kPartTooLong);
    return {*checked, {}};
}

NameRule::Checked NameRule::CheckRelative(std::string_view name, os::NameSource source)
{
    Checked checked = Confine(name, source);
    if (!checked)
        return checked;
    std::string_view path(checked.path);
    if (path.ends_with('/'))
        path.remove_suffix(1);
    if (const char* reason = RefusalOfPlatformNames(path))
        return Refused(reason);
    return checked;
}

NameRule::Checked NameRule::Check(std::string_view name, os::NameSource source, Use use) const
{
    Checked checked = Confine(name, source);
    if (!checked)
        return checked;
    std::string_view path(checked.path);
    const bool folder = path.ends_with('/');
    if (folder)
        path.remove_suffix(1);
    // A part of dots and blanks alone is none the file systems store: no
    // name is made of it.
    if (AnyPart(path, [](std::string_view part, std::string_view) { return WithoutDroppedEnd(part).empty(); }))
        return Refused(kDropped);
    // Against the updater's own names as the target would store the name:
    // "Patchwell.ccfg." is told as the configuration it would be there.
    // A name whose fold cannot be told is no name the comparisons below
    // could answer for.
    std::string_view unfoldable;
    const InstallName asStored(StoredForm(path), &unfoldable);
    if (!unfoldable.empty())
        return Refused(std::string(unfoldable));
    if (!m_downloadFolder.Empty() && AtOrBelow(asStored, m_downloadFolder))
        return Refused(kInDownloadFolder);
    // Every folder on its way too: a file below the game would set the game
    // aside for a folder of that name.
    for (const OwnName& own : m_ownNames)
    {
        if (!AtOrBelow(asStored, own.name))
            continue;
        if (folder || asStored != own.name)
            return Refused(NeedsAFolderAt(own.words));
        // "version_check" names the list; a file of the installation or "exe" may be a program.
        using Kind = OwnName::Kind;
        if (!(own.kind == Kind::List && use == Use::List) && !(own.kind == Kind::Program && use != Use::List))
            return Refused(ItIs(own.words));
    }
    if (!folder && std::find(m_ownFolders.begin(), m_ownFolders.end(), asStored) != m_ownFolders.end())
        return Refused(kOwnFolder);
    if (const char* reason = RefusalOfPlatformNames(path))
        return Refused(reason);
    if (AnyPart(asStored.Spelling(),
            [](std::string_view part, std::string_view) { return !MarkBeginning(part, true).empty(); }))
        return Refused(kMarked);
    if (HasHiddenPart(path))
        return Refused(kHidden);
    if (use == Use::Game && path.find('/') != std::string_view::npos)
        return Refused(kNotBeside);
    return checked;
}
}
