#pragma once

#include "Patchwell/InstallName.h"
#include "os/SafePath.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Patchwell
{
// The marks the swap puts before a file's name: "new_" before a new file on
// its way, "_" before an old one set aside. Nothing else defines them.
inline constexpr std::string_view kNewMark = "new_";
inline constexpr std::string_view kOldMark = "_";

// The one rule every name the updater reads goes through before it is used:
// the names of the server's list, of its own records (the installed files,
// the waiting downloads, the swap's journal), of an archive's entries, and
// the configuration's "exe" and "version_check" ("tempdir" takes the first
// part alone: it names the download folder, which the rest is checked
// against). A name is taken when it
// - is relative and stays inside the installation (the tree's confinement
//   check: no "..", no absolute path, drive letter or zero byte; a
//   backslash only where the name is the user's own, as a separator);
// - fits a file system: no part longer than a file name may be (a file's own
//   name with room for the "new_" the swap puts in front), no name longer
//   than a list line holds, no character the platform's file systems
//   cannot hold in a name (<>:"|?* and control characters), no part ending
//   in a dot or a blank (they drop them: "game." would be the game), and no
//   part the platform keeps for a device (CON, PRN, AUX, NUL, COM0 to COM9,
//   LPT0 to LPT9 and COM or LPT with a superscript 1, 2 or 3; in any case,
//   alone or before an extension, blanks before its dot or not: "nul.tar.gz",
//   "con .txt"), in folders too;
// - takes no place the updater needs, at any depth: it lies outside the
//   download folder; it is none of the updater's own files (its
//   configuration, the file it keeps the server's list in and the record of
//   installed files beside it); no folder on its way is one of them or a
//   program the run needs (the updater, the game: "game/x.txt" or an
//   archive's folder "game/" would set the game aside for a folder); and a
//   file does not stand where a folder of the updater's own must be (on the
//   way to its download folder, its list or its record: "cache" for the
//   download folder "cache/download"). The configuration's names reach no
//   program the run needs either (the list is kept in no program, and the
//   game is no file of the updater's);
// - has no part that the swap keeps for itself: "_" and "new_" in front (the
//   names it gives the files it moves) and "." in front (hidden: the pieces
//   of its writes, its download folder's records), at any depth.
// The installations this system serves keep names as its platform's file
// systems store and fold them: each part without its trailing dots and
// blanks, then os::FoldName (letters in any case, composed or not, "ß" and
// "ss", ligatures). The marks and the updater's own names are compared so
// ("New_f.txt" is a marked name, "PATCHWELL.CCFG" and "Patchwell.ccfg." the
// configuration, "local_liﬅ.txt" the record, "Game/x.txt" a file below the
// game), and a name whose fold cannot be told is refused. Nothing is
// renamed, deleted, created or fetched for a name that fails.
class NameRule
{
public:
    // What the name names, which tells the own files it must not reach.
    enum class Use
    {
        // A file of the installation: a name of the list, a record or an archive.
        Entry,
        // "exe": the game, a program beside the updater.
        Game,
        // "version_check": the file the server's list is kept in.
        List,
    };

    struct Checked
    {
        // Relative to the installation, "/" between folders, no "./" in front;
        // a folder (an archive's entry) ends in "/".
        std::string path;
        // Why it is not taken, in words: "it leads out of the installation";
        // empty when it is taken.
        std::string reason;

        explicit operator bool() const { return reason.empty(); }
    };

    // The updater's own files, each relative to the installation as the
    // first part of the rule gives it; empty where there is none.
    struct OwnFiles
    {
        std::string downloadFolder;
        // "version_check"; the record of installed files is "local_" before it.
        std::string listFile;
        // The updater's own executable and "exe", beside it.
        std::string updater;
        std::string game;
    };

    // The configuration, beside the list in the installation.
    static constexpr std::string_view kConfiguration = "Patchwell.ccfg";
    // The reason of a name in the download folder.
    static constexpr const char* kInDownloadFolder = "it lies in the updater's download folder";
    // A list line holds at most 1023 bytes: no name of a real list is longer.
    static constexpr std::size_t kMaxNameBytes = 1023;

    explicit NameRule(OwnFiles own);

    // A name of the list, a record or an archive; a leading "./" is dropped,
    // a trailing "/" names a folder.
    Checked Check(std::string_view name, os::NameSource source = os::NameSource::Remote, Use use = Use::Entry) const;

    // The first part of the rule alone: relative and inside, fitting a file
    // system (the platform's devices and dropped ends included). The path,
    // or the reason.
    static Checked CheckRelative(std::string_view name, os::NameSource source);

    // True for a part of a path that is hidden: the swap never takes it.
    static bool IsHidden(std::string_view part);
    // True when a part of the path ("/" between parts) is hidden.
    static bool HasHiddenPart(std::string_view path);

    // The swap's mark in front of the file name `name` (no folder), as the
    // installation's file systems take names ("New_x" bears "new_"):
    // kNewMark, kOldMark, or empty for none. A name that is a mark alone
    // bears none.
    static std::string_view MarkOf(std::string_view name);

    const OwnFiles& Own() const { return m_own; }

private:
    // A file or program of the updater's own, by its name as the platform's
    // file systems store it.
    struct OwnName
    {
        enum class Kind
        {
            Configuration,
            Record,
            List,
            Program,
        };
        Kind kind;
        InstallName name;
        // What it is, in the reasons' words.
        const char* words;
    };

    // Relative and inside, no longer than names may be, no character the
    // platform's file systems cannot hold.
    static Checked Confine(std::string_view name, os::NameSource source);

    OwnFiles m_own;
    // The download folder, as the file systems store its name; empty for none.
    InstallName m_downloadFolder;
    std::vector<OwnName> m_ownNames;
    // The folders the updater needs on the way to its own files.
    std::vector<InstallName> m_ownFolders;
};
}
