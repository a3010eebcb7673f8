#pragma once

#include "Patchwell/DiskState.h"
#include "Patchwell/FileList.h"
#include "Patchwell/FileOperations.h"
#include "Patchwell/RecoveryPlan.h"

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
// stands at each name, and handed to the plan (RecoveryPlan.h). It decides
// nothing itself and changes nothing; the swap carries the plans out.
class SwapRecovery
{
public:
    // `ownExecutableName`: the spelling the running updater was started by,
    // which its file is acted on under in the installation.
    SwapRecovery(FileOperations& operations, const DiskState& disk, std::string installFolder,
        std::string downloadFolder, std::string ownExecutableName);

    // The names of `file`; the running updater's, in any spelling the list
    // gives it, are those of the spelling it was started by: its file is
    // never renamed over or deleted under another (a file system through
    // FUSE may not take that of an open file).
    SwapNames NamesOf(const std::string& file) const;

    // What stands at the file's names (its copies' too, with `copies`).
    Evidence EvidenceOf(const std::string& file, Evidence::Journal journal, bool owned, bool copies);

    // True when the folder at `file` (relative) holds only files the record
    // of installed files names, and folders: an earlier release's, which a
    // new file may replace. A user's file, or a folder that cannot be read
    // whole, keeps it.
    bool HoldsOnlyRecorded(const std::string& file);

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
    std::map<std::string, Told> FilesToRecover(const FileList& given, int& error);
    // What stands at `path`, the first that cannot be told remembered.
    Standing Look(const std::string& path);

    FileOperations& m_operations;
    const DiskState& m_disk;
    std::string m_installFolder;
    std::string m_downloadFolder;
    std::string m_ownExecutableName;
    std::vector<std::string> m_strangers;
    std::string m_unknownPath;
    int m_unknownError = 0;
};

// "sub/name" with a mark on its file name: "sub/new_name".
std::string MarkedName(const std::string& relative, std::string_view mark);
// The folder of a relative path; empty at the top.
std::string FolderOf(const std::string& relative);
}
