#pragma once

#include "os/SafePath.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The one zip extraction of the tree. Callers keep their own surface and
// messages on top of it.
namespace archive
{
// Why an extraction failed, for callers that word their messages by it.
enum class ZipFailure
{
    None,
    // The archive cannot be opened, or its directory or an entry's data is
    // damaged or cut short, or two entries share their bytes.
    Unreadable,
    // An entry name is refused as a name ("..", an absolute path, a drive
    // letter, a backslash, an empty or "." segment, a zero byte), or the entry
    // is a link.
    RefusedName,
    // An entry's way below the target passes through a link, or a file
    // stands where a folder must be, or a folder or anything else that is no
    // file or link (a fifo, a socket, a device) where a file must be; or the
    // target's own way does.
    LeadsOutside,
    // Writing the staged copy or moving it into place failed, or a folder of
    // the target was moved or replaced while the files were placed, or the
    // extraction would hold more folders open than the process may.
    WriteFailed,
    // The sizes the archive declares add up past the caller's limit, or an
    // entry unpacks to more than it declares.
    TooLarge,
    // A file is packed by another method than store or deflate, or encrypted,
    // or the archive spans several disks.
    Unsupported,
    // The caller asked it to stop (ZipLimits::stopRequested) before every
    // entry was checked and unpacked: nothing was placed in the target.
    Stopped,
};

// What one extraction may put on disk; each caller may set its own.
struct ZipLimits
{
    // The sum of the sizes the archive declares for its files. A content pack
    // or a program patch unpacks to tens of megabytes, never near this; the
    // bound keeps a small hostile archive from filling the disk.
    std::uint64_t maxUnpackedBytes = std::uint64_t{1} << 30;
    // The caller's own rule on top of the checks below, for a name that has
    // passed them (relative to the target, "/" between folders, a folder
    // ending in "/"): why it is refused, or empty to take it. Refused like
    // any refused name, before anything is written.
    std::function<std::string(std::string_view name)> refuseName;
    // A file entry that is a program a user starts, by the caller's rule. It
    // is never missing at its name, not even for a moment: its old file is
    // kept until the end under a second name as every replaced file is, and
    // where the file system keeps no second name that is a copy made before
    // the new file replaces it, rather than the old file stepping aside. And
    // it runs from the moment it takes its name: its staged copy is
    // executable for whoever may read it.
    std::function<bool(std::string_view name)> isProgram;
    // Called once every entry is unpacked whole and checked, just before the
    // first one is moved into the target: its answer, when not empty, fails
    // the extraction with it (WriteFailed), the target as it was. A caller
    // that keeps a record of the target's files says there, on disk, that it
    // no longer vouches for the files the archive is about to replace.
    std::function<std::string()> beforePlacing;
    // Asked before each entry is checked (the caller's rules above may look
    // at the disk for it), before each is looked at in the target, and
    // before each is unpacked: true ends the extraction there (Stopped), the
    // target as it was, rather than after every entry of a large archive (a
    // stop asked of the program, which ends at its next step). A hidden
    // staging folder stays as it stands then: a piece of this run's, which a
    // later start's clean-up removes (os/StoppedRuns.h), where removing it
    // now would cost about as long as unpacking it did. Once every entry is
    // unpacked the files are placed, all or none, without asking: a stop
    // then waits for the target to be whole.
    std::function<bool()> stopRequested;
};

struct ZipResult
{
    ZipFailure failure = ZipFailure::None;
    std::string entry;   // the entry the failure is about, when there is one
    std::string message; // what went wrong, in a sentence

    explicit operator bool() const { return failure == ZipFailure::None; }
};

// Unpacks every entry of a ".zip" archive into the existing folder `target`,
// all or nothing:
// - before anything is written: every name is checked (a name from an
//   archive: a backslash is refused), no entry's way below `target` may pass
//   through a link (the target itself is the caller's, and may be one), no
//   name may stand for a file and a folder at once (in the archive, or
//   between the archive and `target`), a file entry may replace in `target`
//   only a file or a link (the link itself), no two entries may share bytes of the
//   archive (one deflate stream listed many times would unpack many times
//   over), every file must be stored or deflated and not encrypted, and the
//   sizes the entries declare must stay within `limits`;
// - every entry is first unpacked whole into `staging` (an empty folder the
//   caller owns; when empty, a hidden folder made inside `target` and removed
//   afterwards, so that nothing but `target` itself need be writable; one
//   that a killed run left there goes with the next extraction): it must come
//   to exactly the size it declares, never written past it, and match its
//   CRC;
// - then each file is written beside its place in `target` and renamed into
//   it, the folders on its way made as needed. A folder, or anything else
//   that is no file or link, found at a file's name by then (another
//   extraction beside made it, say) fails the extraction and stays as it is;
//   nothing but a replaced file is ever set aside. Should a move fail, the
//   files replaced so far are put back and the files added are removed, and
//   so are the folders this extraction made, so `target` is exactly as it
//   was; but for a folder that another extraction of this process has used
//   in the meantime, which stays (empty, should that one fail too).
// Every file and folder is made, renamed and removed through folders opened
// once, from the target down, without following links: a folder swapped for
// a link meanwhile fails the extraction and nothing goes through it. A
// folder of the target that is moved or replaced while the files are placed
// fails it as well. Each folder a file was placed in or a folder made in is
// held open until the end, so that what was placed there is taken back, its
// pieces removed and the folders made there removed, through that folder,
// wherever it went. That is one open file per folder of the archive: the
// process's soft limit on open files is raised for them within the hard
// limit (and not lowered again), and an archive that would need more is
// refused before anything is written.
// Extractions may run at the same time on several threads, into one target
// too: a folder that another made meanwhile is used as it is, and a failing
// one removes no folder that another uses.
// An archive made on Unix gives its files their permission bits, masked by
// the process's umask as any file made here, though an executable stays
// executable for its owner. Of an entry named twice only the later one is unpacked (and counted against
// `limits`); the earlier one is still checked like any entry. An archive
// holding a link (made on Unix) is refused: a link could lead anywhere. An
// archive without entries unpacks to nothing. Sizes and offsets past 4 GiB
// (zip64) are read, and an archive may follow other bytes (a self-extractor).
// Names in messages are shown whole, bytes that no terminal shows escaped.
ZipResult ExtractZip(const std::string& archivePath, const std::string& target, const std::string& staging = {},
    const ZipLimits& limits = {});

// The same, with the hidden staging folder, into a `target` that need not
// exist: once every entry passed its checks, it is made with the folders
// missing above it, and those count as folders this extraction made. The
// part of `target` that exists is the caller's, links and all.
ZipResult ExtractZipMakingTarget(
    const std::string& archivePath, const std::string& target, const ZipLimits& limits = {});

// The same into `target` below the folder `root` (a name that passed
// os::CheckRelativeName, "/" between folders; empty for `root` itself),
// reached from `root` without following any link: only `root` is the
// caller's. A `target` that was moved or replaced while the files were placed
// fails the extraction, which takes back what it placed there.
ZipResult ExtractZipBeneath(
    const std::string& archivePath, const std::string& root, const std::string& target, const ZipLimits& limits = {});

// The same into the folder `target` the caller holds open (wherever it was
// reached from, `shown` in messages), with the hidden staging folder.
ZipResult ExtractZipInto(
    const std::string& archivePath, const os::Folder& target, const std::string& shown, const ZipLimits& limits = {});

// Tests make faults on purpose at the moment an extraction puts its files in
// place: `hook` is called on the extracting thread with each entry's name
// just before the entry takes its place, after every check and once the
// entries are staged. Empty for none.
void SetPlacingHook(std::function<void(const std::string& entry)> hook);
}
