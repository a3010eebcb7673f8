#pragma once

#include "os/SafePath.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace Patchwell
{
// The one rule every name the updater reads goes through before it is used:
// the names of the server's list, of its own records (the installed files,
// the waiting downloads, the swap's journal), of an archive's entries, and
// the configuration's "exe" and "version_check" ("tempdir" takes the first
// part alone: it names the download folder itself). A name is taken when it
// - is relative and stays inside the installation (the tree's confinement
//   check: no "..", no absolute path, drive letter or zero byte; a
//   backslash only where the name is the user's own, as a separator);
// - fits a file system: no part longer than a file name may be (a file's own
//   name with room for the "new_" the swap puts in front), and no name longer
//   than a list line holds;
// - lies outside the updater's download folder and is not its record of
//   installed files: no name reaches the updater's own files;
// - has no part that the swap keeps for itself: "_" and "new_" in front (the
//   names it gives the files it moves) and "." in front (hidden: the pieces
//   of its writes, its download folder's records), at any depth.
// Nothing is renamed, deleted, created or fetched for a name that fails.
class NameRule
{
public:
    enum class Verdict
    {
        Taken,
        // A hidden part: never fetched, as the server's list may name such
        // files for other clients.
        Hidden,
        Refused,
    };

    struct Checked
    {
        Verdict verdict = Verdict::Refused;
        // Relative to the installation, "/" between folders, no "./" in front;
        // a folder (an archive's entry) ends in "/".
        std::string path;
        // Why it is not taken, in words: "it leads out of the installation".
        std::string reason;

        explicit operator bool() const { return verdict == Verdict::Taken; }
    };

    // The reason of a name in the download folder.
    static constexpr const char* kInDownloadFolder = "it lies in the updater's download folder";

    // The longest mark the swap puts before a file's name: "new_".
    static constexpr std::size_t kLongestMark = 4;

    // A list line holds at most 1023 bytes: no name of a real list is longer.
    static constexpr std::size_t kMaxNameBytes = 1023;

    // `downloadFolder`: the download folder relative to the installation, as
    // CheckDownloadFolder gives it; `installedRecord`: the record of installed
    // files, relative to the installation.
    NameRule(std::string downloadFolder, std::string installedRecord);

    // A name of the list, a record or an archive; a leading "./" is dropped,
    // a trailing "/" names a folder.
    Checked Check(std::string_view name, os::NameSource source = os::NameSource::Remote) const;

    // The first part of the rule alone: relative and inside, fitting a file
    // system. The path, or none with the reason.
    static Checked CheckRelative(std::string_view name, os::NameSource source);

private:
    std::string m_downloadFolder;
    std::string m_installedRecord;
};
}
