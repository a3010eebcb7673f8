#pragma once

#include "Patchwell/DiskState.h"
#include "Patchwell/FileList.h"
#include "Patchwell/FileOperations.h"
#include "Patchwell/Programs.h"
#include "Patchwell/RecoveryPlan.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Patchwell
{
// The five names of a file X of a swap: C/X, C/_X, C/new_X, T/X, T/new_X.
struct SwapNames
{
    std::string installed;
    std::string backup;
    std::string copy;
    std::string download;
    std::string marked;
};

// What an earlier swap left, and what each of its files' plans is: the
// room where the evidence is gathered, from the records on disk and what
// stands at each name, read when it is asked, and handed to the plan
// (RecoveryPlan.h). It decides nothing itself and changes nothing; the swap
// carries the plans out. It keeps two answers every road asks:
// - "may this be removed to make way?" (MayRemove), and
// - "is the installation whole?" (WhyNotWhole).
class SwapRecovery
{
public:
    SwapRecovery(FileOperations& operations, const DiskState& disk, std::string installFolder,
        std::string downloadFolder, Programs programs);

    // The names of `file`; the running updater's, in any spelling the list
    // gives it, are those of the spelling it was started by: its file is
    // never renamed over or deleted under another (a file system through
    // FUSE may not take that of an open file).
    SwapNames NamesOf(const std::string& file) const;

    // What stands at the file's names (its copies' too, with `copies`).
    Evidence EvidenceOf(const std::string& file, Evidence::Journal journal, bool owned, bool copies);

    // "May this be removed to make way?": true when what stands at `file`
    // (relative), a file or a folder with all it holds, is the updater's own:
    // each file of it is one the record of installed files or a record of
    // the swap names, told as the file system holds names (on one that keeps
    // "f" and "F" apart they are two files, and only the named one is
    // the updater's). Never a program, the updater's own files or folders on
    // their way; never what cannot be read whole. Nothing else is set aside
    // or deleted to make way for a file: the file is refused around it.
    bool MayRemove(const std::string& file);

    // What stands on the way of a download the swap is about to take, read
    // now and changing nothing: table 3's evidence, with what the swap needs
    // to take it.
    struct WayOfADownload
    {
        DownloadEvidence evidence;
        // A file on its way in C, which the swap clears (a folder in the new list).
        std::string onTheWay;
        // Something stands at C/X: it is set aside.
        bool oldFile = false;
        // The names the swap is about to keep for the file, where a stranger
        // goes and a folder refuses the file.
        std::vector<std::string> kept;
        // The folder that keeps the file waiting, and why.
        std::string keeping;
        int keptBy = 0;
    };
    WayOfADownload LookAtTheWayOf(const std::string& file);
    // True when what refused `file` still stands: a refusal remembered at a
    // value holds only while it does (the file is fetched again once the user
    // moved the folder away).
    bool StillRefused(const std::string& file);

    // "Is the installation whole?", read from the disk whenever it is asked:
    // every file a record of the swap names (the journal, what still reads of
    // a damaged one or of the mark, and the files the record keeps without a
    // value) stands at its name, or has no old file set aside; and what
    // stands where the waiting downloads go can be told. Empty when it is
    // whole; else one line that names the file, or the folder that keeps the
    // swap from telling. The game is started only when it is empty.
    std::string WhyNotWhole();

    // A file an earlier swap may have left something of, with its plan.
    struct Planned
    {
        std::string file;
        Evidence evidence;
        FilePlan plan;
        // Its entry in the journal, where it names one.
        const FileList::value_type* entry = nullptr;
    };
    // Plans every file an earlier swap may have left something of, `given`
    // being the files this run would swap. False when a name could not be
    // told (CannotTell() says why) or a folder could not be listed.
    bool Plan(const FileList& given, std::vector<Planned>& planned);
    // Names with the old file's mark in the download folder, which the swap
    // never gives there: found by Plan, removed by the swap.
    const std::vector<std::string>& Strangers() const { return m_strangers; }

    // Forgets what LookAtTheWayOf learnt of the folders: the swap's renames change them.
    void ForgetChanges() { m_changeable.clear(); }

    // The first name the system would not tell of, and why; empty while every one was told.
    const std::string& UnknownPath() const { return m_unknownPath; }
    int UnknownError() const { return m_unknownError; }

    // True when a swap has something to do: `files` wait in T, an earlier
    // swap left a journal or its mark, or the swap's marked names stand in
    // the download folder or the installation's top folder.
    static bool HasWork(FileOperations& operations, const std::string& installFolder, const std::string& downloadFolder,
        const DiskState& disk, const FileList& files);

private:
    struct Told
    {
        Evidence::Journal journal = Evidence::Journal::Silent;
        bool owned = false;
        bool clears = false;
    };
    // The files a record of the swap, or the record's own lines, name: the
    // swap's own, with what the records tell of each.
    std::map<std::string, Told> OwnedFiles() const;
    std::map<std::string, Told> FilesToRecover(const FileList& given, int& error);
    // What stands at `path`, the first that cannot be told remembered.
    Standing Look(const std::string& path);
    // The names in the installation's folder `folder` (relative), read once a
    // question; none, with false, when it cannot be read whole.
    const std::vector<FileOperations::Entry>* Listing(const std::string& folder);
    // The spelling the file system keeps for `path` (relative), part by
    // part: the name itself where it stands so, else the one name its folder
    // holds that the comparison joins it with and the system reaches by it.
    // None when it reaches nothing, or cannot be told.
    std::optional<std::string> StoredSpelling(const std::string& path);

    FileOperations& m_operations;
    const DiskState& m_disk;
    std::string m_installFolder;
    std::string m_downloadFolder;
    Programs m_programs;
    std::vector<std::string> m_strangers;
    std::string m_unknownPath;
    int m_unknownError = 0;
    // Why the swap may not change names in `folder`, or 0; asked once a
    // folder while the swap takes its files (ForgetChanges starts anew).
    int MayChange(const std::string& folder);
    // The file on `file`'s way in C where a folder must be; empty for none.
    std::string FileOnTheWay(const std::string& file);

    std::map<std::string, int> m_changeable;
    // The listings of one question of MayRemove, by folder.
    std::map<std::string, std::optional<std::vector<FileOperations::Entry>>> m_listings;
};

// "sub/name" with a mark on its file name: "sub/new_name".
std::string MarkedName(const std::string& relative, std::string_view mark);
// The folder of a relative path; empty at the top.
std::string FolderOf(const std::string& relative);
}
