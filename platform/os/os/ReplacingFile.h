#pragma once

#include "os/ProcessIdentity.h"
#include "os/RunPieces.h"
#include "os/SafePath.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The one home of "a temporary file beside its target": a file that replaces
// another is written beside it under a temporary name and renamed into place,
// so that a failed or abandoned write leaves the old file whole. The
// engine's writers and the extractor go through here, as should anything
// else that replaces a file.
namespace os
{
// The longest name of one file or folder that the file systems we write to
// take (ext4, NTFS, FAT's long names), in bytes.
inline constexpr std::size_t kNameMax = 255;

// A hidden name for a temporary piece of the file or folder called `name`:
// ".<name>.<writer>-<serial><suffix>", the serial unique in this process and
// the writer this run's identity (ProcessIdentity.h: its process id, start,
// pid namespace and boot, "<pid>_<start>_<namespace>_<boot>" with the last
// three in hexadecimal). Where that would not fit, the end of the name gives
// way (never inside a UTF-8 sequence) and "+" stands for "-": the piece fits
// wherever `name` fits, and tells whether it holds its target's whole name.
// The writer lets a later run tell a leftover, whose run has ended, from a
// piece still being written.
std::string TemporaryName(std::string_view name, std::string_view suffix);

// The name a piece gets in the run `writer`.
std::string TemporaryName(const ProcessIdentity& writer, std::string_view name, std::string_view suffix);

// The same for a piece to be made in the folder open at `folder`, which is
// noted: at the run's normal end it is looked into for a piece of this run
// that stayed (PiecesLeftByThisRun).
std::string TemporaryNameIn(int folder, std::string_view name, std::string_view suffix);

// True when a folder this run made pieces in still holds one of them, or
// cannot be looked into: the run leaves something for a later start to clear.
bool PiecesLeftByThisRun();

// The path of such a piece beside `target`, in its folder (noted as above).
std::filesystem::path TemporaryBeside(const std::filesystem::path& target, std::string_view suffix);

// True for a name that TemporaryName made with `suffix` in a run that has
// ended (RunEnded): nothing will finish or remove it. A name of the form an
// earlier release gave its pieces (".<name>.<process id>-<serial><suffix>")
// is always one: no run of this release makes such a name, and the runs of an
// earlier one are ended before this one is put in its place (the updater
// ends every game before it swaps the files), while its process id alone
// cannot tell whether its writer still runs.
bool IsLeftover(std::string_view name, std::string_view suffix);

// True for a name that TemporaryName made for the file `name` (its whole
// name) with `suffix` in a run that has ended.
bool IsLeftoverOf(std::string_view piece, std::string_view name, std::string_view suffix);

// Removes the pieces made with `suffix` for `target` (beside it) whose
// writers no longer run: one killed while writing never removed its own.
// Those of running processes, this one included, stay.
void RemoveLeftovers(const std::filesystem::path& target, std::string_view suffix);

// The same for the file or folder `name` in `folder`.
void RemoveLeftovers(const Folder& folder, std::string_view name, std::string_view suffix);

// The same for every target in `folder` (not below it); a leftover folder
// goes with everything in it.
void RemoveLeftoversIn(const std::filesystem::path& folder, std::string_view suffix);

// A piece below a folder that a process which no longer runs made: its path,
// and the path of the file or folder it was made for (empty when the piece's
// name had to cut that name to fit).
struct Leftover
{
    std::filesystem::path piece;
    std::filesystem::path target;
    std::string_view suffix;
    PieceKind kind = PieceKind::Partial;
    // The folder it lies in, open while the walk stands at it: the piece is
    // acted on by its name there.
    int folder = -1;
};

// Called by a walk at each entry it reads, with the folders and the entries
// read so far: a caller that says how far a long walk is reads its clock there.
// Its false ends the walk there (a stop the caller was asked for): no more
// leftovers are found.
using WalkProgress = std::function<bool(std::size_t folders, std::size_t entries)>;

// The leftovers made as one of `pieces` in a folder and every folder below
// it on the folder's own mount. Only what stands in a piece's form counts
// (PieceKind: a file for a partial one, a folder for a staging one...); a
// folder that only bears such a name is walked as any other. Links are not
// followed, and neither a leftover folder nor a mount below (another file
// system, or a bind mount of the same one) is entered. They are found one at
// a time as the walk goes, which keeps nothing but the folders open on its
// way down, whatever their number; a caller may remove each as it comes.
// For a range-for:
//     for (const os::Leftover& leftover : os::FindLeftoversBelow(folder, {{".tmp", os::PieceKind::Partial}}))
class LeftoversBelow
{
public:
    LeftoversBelow(
        const std::filesystem::path& folder, std::span<const PieceSuffix> pieces, WalkProgress progress = {});
    ~LeftoversBelow();
    LeftoversBelow(const LeftoversBelow&) = delete;
    LeftoversBelow& operator=(const LeftoversBelow&) = delete;

    class Iterator
    {
    public:
        const Leftover& operator*() const;
        const Leftover* operator->() const { return &**this; }
        Iterator& operator++();
        bool operator==(std::default_sentinel_t) const;

    private:
        friend class LeftoversBelow;
        explicit Iterator(LeftoversBelow& walk) : m_walk(&walk) {}
        LeftoversBelow* m_walk;
    };

    // The walk goes once: a second begin() goes on where the first stopped.
    Iterator begin();
    std::default_sentinel_t end() const { return {}; }

private:
    struct Walk;
    std::unique_ptr<Walk> m_walk;
};

LeftoversBelow FindLeftoversBelow(const std::filesystem::path& folder, std::initializer_list<PieceSuffix> pieces);

// Whether what stands at the piece `name`, made with `form`'s suffix, has the
// form a writer of ours makes for its kind (PieceKind), by its type `type`
// (DT_REG, DT_DIR...: a listing's, or IFTODT of what stands there now). The
// one answer to it: the walk asks it with the listing's type, the clean-up
// again with what stands when it acts.
bool InPieceForm(std::string_view name, const PieceSuffix& form, unsigned char type);

// What the one entry `entry` of a set-aside piece's folder (SetAsideName's,
// named `piece`) is.
enum class PieceFolderEntry
{
    // The file the folder was made for, under its own name.
    File,
    // A piece of a copy of that file under way (CopyAside).
    CopyUnderWay,
    // Anything else: the folder is no piece of ours.
    Stranger,
};
PieceFolderEntry InPieceFolder(std::string_view piece, std::string_view entry, std::string_view suffix);

// Flushes a folder's own entries to disk: the names made, renamed or removed
// in it. 0, or the error number.
int FlushFolder(const std::filesystem::path& folder);
int FlushFolder(const Folder& folder);

// Flushes everything written on the file system that holds `path`, the data
// of files and their names alike: one flush for the many files of a step.
// 0, or the error number.
int FlushFileSystem(const std::filesystem::path& path);
int FlushFileSystem(const Folder& folder);

// Writes a file piece by piece beside its target and renames it into place
// on Commit. Neither a failed write nor an abandoned one (destroyed without
// Commit) touches the target; the piece is removed then.
class ReplacingFile
{
public:
    // Makes the piece at once, with `mode` as the bits asked of the system
    // (the umask applies).
    explicit ReplacingFile(
        std::filesystem::path target, std::string_view suffix = kWritePieceSuffix, mode_t mode = 0666);
    // The same for the file `name` in `folder`: the piece and the rename stay
    // in that folder, wherever it is renamed or linked meanwhile.
    ReplacingFile(
        const Folder& folder, std::string_view name, std::string_view suffix = kWritePieceSuffix, mode_t mode = 0666);
    // The same for the file `name` in the folder `relative` below `root` (a
    // name that passed CheckRelativeName; empty for the root itself), reached
    // as OpenFolderBeneath reaches it, its missing folders made with `make`.
    // Commit renames it into place only while that folder is still there:
    // one moved away or swapped for a link meanwhile fails it with the errno
    // of reaching the folder again (ELOOP, ENOENT...), or ESTALE for another
    // folder standing there, and the piece goes. A folder that cannot be
    // reached at first gives that errno at once.
    ReplacingFile(const Folder& root, std::string_view relative, std::string_view name, bool make,
        std::string_view suffix = kWritePieceSuffix, mode_t mode = 0666);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // False when the piece could not be made, or a write failed.
    bool Good() const { return m_fd >= 0 && m_error == 0; }
    bool Append(const void* bytes, std::size_t size);
    bool Append(std::string_view data) { return Append(data.data(), data.size()); }
    // Closes the piece and renames it over the target, its data flushed to
    // disk first unless the caller makes it durable itself (one sync for many
    // files). False, with the piece removed, when anything failed.
    bool Commit(bool durable = true);
    // Removes the piece; the target stays as it was.
    void Discard();

    const std::filesystem::path& Target() const { return m_target; }
    // The system's error number of the first step that failed (making the
    // piece, writing, flushing, closing or renaming); 0 while none has.
    int Error() const { return m_error; }

private:
    void MakePiece(std::string_view suffix, mode_t mode);
    // The folder the names are in; the current folder for whole paths.
    int At() const;
    // 0 while the folder is where it was reached below m_root (or there is no
    // m_root), else why it is not.
    int StillInPlace() const;

    std::filesystem::path m_target;
    Folder m_root;          // with m_relative, where m_folder must stay; none when it may go anywhere
    std::string m_relative; // m_folder's name below m_root
    Folder m_folder;        // none when the target is a path
    std::string m_name;     // in m_folder, or the target's path
    std::string m_piece;    // the same
    int m_fd = -1;
    int m_error = 0;
};

// Replaces `target` whole with `data`; 0, or the error number of the step
// that failed, with the old file whole.
int ReplaceFileWith(
    const std::filesystem::path& target, std::string_view data, std::string_view suffix = kWritePieceSuffix);

// The same for the file `name` in `folder`; with `durable` false its data is
// not flushed, for a caller that flushes many files at once.
int ReplaceFileWith(
    const Folder& folder, std::string_view name, std::string_view data, std::string_view suffix, bool durable = true);

// Renames `from` to `to` unless something stands at `to` (EEXIST), each name
// taken against the folder open at its descriptor (AT_FDCWD for a path); 0,
// or the error number. In one step where the file system takes rename's "do
// not replace" flag; where it refuses it (exFAT and other FUSE file systems
// answer EINVAL), it looks, then renames, which holds only for the one writer
// of the folder: a program under its own lock, or names no one else knows.
int RenameWithoutReplacing(int fromFolder, std::string_view from, int toFolder, std::string_view to);

// Copies `from` to a new piece beside `to` (returned in `piece`) with the
// same permission bits, its data flushed to disk; 0, or the error number of
// the step that failed, with no piece left.
int CopyBeside(const std::filesystem::path& from, const std::filesystem::path& to, std::string_view suffix,
    std::filesystem::path& piece);

// The same from `fromName` in `fromFolder` to a piece beside `toName` in
// `toFolder` (its name returned in `piece`).
int CopyBeside(const Folder& fromFolder, std::string_view fromName, const Folder& toFolder, std::string_view toName,
    std::string_view suffix, std::string& piece);

// A file set aside beside itself for another to take its place (the old copy
// an unpack keeps to its end) lies where a later run ties it back to its
// file, whatever the length of its name: at the piece that TemporaryName
// gives, where that holds the whole name; where it would cut it, in a piece
// folder of that name (made here) under the file's own name. The place,
// relative to the folder `at` ("<piece>" or "<piece>/<name>"), goes to
// `aside`; 0, or the errno of making the piece folder.
int SetAsideName(int at, std::string_view name, std::string_view suffix, std::string& aside);

// Once the file left its set-aside place (removed, or back at its name): the
// piece folder SetAsideName made for it, if any, goes.
void EndSetAside(int at, const std::string& aside);

// Copies the file `name` in `folder` to its set-aside place `aside` (from
// SetAsideName), with the same permission bits, its data flushed to disk; 0,
// or the error number of the step that failed, with nothing at `aside`.
int CopyAside(const Folder& folder, std::string_view name, std::string_view suffix, const std::string& aside);

// Moves `from` to `to`: a rename, or where the two lie on different file
// systems, a copy beside `to` renamed into place and then the source removed
// (a source that cannot be removed stays behind). With `replace` false an
// existing `to` fails with EEXIST. 0, or the error number of the step that
// failed, with `to` as it was.
int MoveFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace,
    std::string_view suffix = kWritePieceSuffix);

// The same, each name taken against the folder open at its descriptor
// (`Folder::Fd()`, or AT_FDCWD for a path).
int MoveFile(int fromFolder, std::string_view from, int toFolder, std::string_view to, bool replace,
    std::string_view suffix = kWritePieceSuffix);
}
