#pragma once

#include "Patchwell/DiskState.h"
#include "Patchwell/FileList.h"
#include "Patchwell/FileOperations.h"
#include "Patchwell/Programs.h"
#include "Patchwell/RecoveryPlan.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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

    // The names of `file`; a program's, in any spelling a record gives it,
    // are those of the program's own spelling in the installation: the
    // running updater's file is never renamed over or deleted under another
    // (a file system through FUSE may not take that of an open file), and
    // the game's new bytes go to the game.
    SwapNames NamesOf(const InstallName& file) const;

    // What stands at the file's names (its copies' too, with `copies`).
    Evidence EvidenceOf(const InstallName& file, Evidence::Journal journal, bool owned, bool copies);

    // "May this be removed to make way?": true when what stands at `file`, a
    // file or a folder with all it holds, is the updater's own: each file of
    // it is one the record of installed files or a record of the swap names,
    // told as the file system holds names (on one that keeps "f" and "F"
    // apart they are two files, and only the named one is the updater's).
    // Never a program, the updater's own files or folders on their way;
    // never what cannot be read whole. Nothing else is set aside or deleted
    // to make way for a file: the file is refused around it. Its cost grows
    // with what stands there, not with the records.
    bool MayRemove(const InstallName& file);

    // What stands on the way of a download the swap is about to take, read
    // now and changing nothing: table 3's evidence, with what the swap needs
    // to take it.
    struct WayOfADownload
    {
        DownloadEvidence evidence;
        // A file on its way in C, which the swap clears (a folder in the new list).
        InstallName onTheWay;
        // Recorded files in its place under another spelling of its name,
        // which the swap clears (RecordedInItsPlace).
        std::vector<InstallName> inItsPlace;
        // Something stands at C/X: it is set aside.
        bool oldFile = false;
        // The names the swap is about to keep for the file, where a stranger
        // goes and a folder refuses the file.
        std::vector<std::string> kept;
        // The folder that keeps the file waiting, and why.
        std::string keeping;
        int keptBy = 0;
    };
    // `standsBy`: the spelling the file stands by until the swap renames it
    // to the list's, where it does: its old file is there until then.
    WayOfADownload LookAtTheWayOf(const InstallName& file, const InstallName* standsBy = nullptr);
    // True when what refused `file` still stands: a refusal remembered at a
    // value holds only while it does (the file is fetched again once the user
    // moved the folder away).
    bool StillRefused(const InstallName& file);

    // "Is the installation whole?", one plain check of the disk as it is
    // when it is asked, over every file that the record of installed files
    // or a record of the swap names (the journal, what still reads of a
    // damaged one or of the mark, the files the record keeps without a
    // value, those a swap clears and those whose old files wait): no file
    // has its old file set aside with nothing at its name, or with a folder
    // there that a release needs (a file of the journal's release or of the
    // record lies below it, or the journal tells that the swap made it for
    // its release) while that release is not whole (a folder no release
    // needs is a user's, beside which the old file waits); and once a swap
    // has begun on the disk (an old file set aside, a copy moved in, or its
    // files placed), every one of them has its new file or its old one at
    // its name, a file or a folder; and one release is whole at its own
    // spellings and bytes: of the files the swap renames or gives new bytes
    // (its journal's entries, DiskState::JournalFiles), either every one at
    // the spelling it stood by with the bytes it had (but a file new to the
    // installation), or every one at the list's spelling with its new bytes;
    // a file whose new value keeps the bytes it had stands for both.
    // Before a swap begins, nothing of the installation
    // it swaps has changed (an archive of its release is unpacked and
    // recorded before), and a file new in the release is missing as it
    // always was; once every file the swap places stands, a recorded file
    // one of them replaced (a folder on its way now the release's file) is
    // settled. What stands where the waiting downloads go must be told too.
    // Empty when it is whole; else one line that names the first file that
    // keeps it from being whole, or the folder that keeps the swap from
    // telling. The game is started only when it is empty.
    std::string WhyNotWhole();

    // A file an earlier swap may have left something of, with its plan.
    struct Planned
    {
        InstallName file;
        Evidence evidence;
        FilePlan plan;
        // Its entry in the journal, where it names one.
        const FileList::value_type* entry = nullptr;
    };
    // Table 0: which way the swap an earlier run left goes, asked once of
    // every file it renames, puts in place or clears, before anything of it
    // is carried out. Forward where no journal stands. What cannot be told
    // is left to the files' plans, which end the swap.
    Direction TheSwapGoes();
    // Where it goes neither way, the files that cannot stand at their new
    // bytes (as the list spells them): fetched again, they let it go forward.
    const std::vector<InstallName>& MissingTheirNewBytes() const { return m_missingNew; }
    // Plans every file an earlier swap may have left something of, `given`
    // being the files this run would swap, the swap going `direction`
    // (TheSwapGoes; never Neither). False when a name could not be told
    // (UnknownPath() says which) or a folder could not be listed.
    bool Plan(const FileList& given, Direction direction, std::vector<Planned>& planned);
    // True when every file the journal puts in place stands at its name
    // holding its new bytes, told by their sums.
    bool ItsFilesPlaced();
    // False while what the swap of a damaged or lost journal did is undone:
    // its release does not stand (every file it places, as far as what reads
    // of its records tells, stands as a file at its name with its new
    // bytes), or its undo has begun on disk. True without such a journal.
    bool ItsReleaseStands();
    // Table 1's evidence of an old file that waits beside the folder the
    // swap made for its release in its place (DiskState::JournalSwapFolders):
    // cleared from that folder's way, what the folder holds, and whether the
    // release it is for stands (the journal's, once placed, where it names
    // files below it; else the record's files at a value below it, each
    // standing; none where the swap that made it was undone).
    // `swapped`, where the caller knows it already: whether the swap's own
    // release stands.
    void EvidenceOfTheSwapsFolder(
        const InstallName& file, Evidence& evidence, std::optional<bool> swapped = std::nullopt);
    // Names with the old file's mark in the download folder, which the swap
    // never gives there: found by Plan, removed by the swap.
    const std::vector<std::string>& Strangers() const { return m_strangers; }

    // Forgets what LookAtTheWayOf and the stored spellings learnt of the
    // folders: the swap's renames change them.
    void ForgetChanges()
    {
        m_changeable.clear();
        m_listings.clear();
    }

    // Table 6's evidence for the file that stands by `from` and the list
    // spells `to` (RecoveryPlan.h): what stands at each, and whether the
    // disk takes the two spellings for one (each read as the folders hold
    // it). The folders' listings are read once until ForgetChanges.
    RespellingEvidence EvidenceOfRespelling(const InstallName& from, const InstallName& to, bool journaled);
    // Table 6's plan for that file, from that evidence: the one decision of
    // a rename to the list's spelling, when the list is read (what the swap
    // renames, and what is fetched) and when the swap, or the run after a
    // kill, carries out the journal's line (`journaled`) or undoes it
    // (`undone`: from the list's spelling back to `to`, the one it stood by).
    RespellingPlan PlanRespelling(const InstallName& from, const InstallName& to, bool journaled, bool undone);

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
        // An old file that waits beside the folder the swap made for its release.
        bool swapsFolder = false;
    };
    // The files a record of the swap, or the record's own lines, name: the
    // swap's own, with what the records tell of each.
    std::map<InstallName, Told> OwnedFiles() const;
    std::map<InstallName, Told> FilesToRecover(const FileList& given, int& error);
    // True when a record names the file at `path` (spelt as the system
    // reaches it), told as the file system holds names.
    bool Named(const InstallName& path);
    // What the folder at `folder` holds, for a file cleared from its way.
    Evidence::FolderHolds WhatTheFolderHolds(const InstallName& folder);
    // The files the swap the records tell of places: the journal's entries,
    // or, of a damaged or lost one, what still reads of its entries or the
    // mark's and, where it was read whole, the downloads record's.
    std::set<InstallName> ItsRelease() const;
    // WhyNotWhole's questions: a file of the records set aside without its
    // new file, missing once the swap has begun, or set aside beside a
    // folder for a release that is not whole; and, of the files the swap
    // renames or gives new bytes, one release whole at its own spellings
    // and bytes. Each empty when it finds nothing.
    std::string WhyAFileIsMissing();
    // What a file of a whole journal can be made (table 0): one it puts in
    // place, one it clears from another's way, one it only renames.
    StandingOfAFile StandingOfAPlacedFile(const InstallName& file);
    StandingOfAFile StandingOfAClearedFile(const InstallName& file);
    StandingOfAFile StandingOfARenamedFile(const InstallName& listed, const SwapEntry& entry);
    // True when the record of installed files names no file of `file`'s
    // name, in any spelling, and the journal tells of no file that stood at
    // its name when the swap took it: the release before did not have it.
    bool NewToTheInstallation(const InstallName& file) const;
    std::string WhyNeitherReleaseStands();
    // The release before the swap, and the swap's.
    enum class Release
    {
        Before,
        Swaps,
    };
    // Why the file the list spells `listed`, of the swap's `entry`, does
    // not stand for `release` (at its spelling there, with its bytes there),
    // in words that name it; empty when it does.
    // What stands of a file of the swap, read once for both releases' questions.
    struct EntryStanding
    {
        RespellingEvidence spellings;
        bool holdsNew = false;
    };
    EntryStanding StandingOf(const InstallName& listed, const SwapEntry& entry);
    std::string WhyItIsMissingFrom(
        Release release, const InstallName& listed, const SwapEntry& entry, const EntryStanding& standing);
    // What stands at `file`'s name, or where the journal renames it, at
    // either of its spellings.
    Stands StandsByEitherSpelling(const InstallName& file);
    // True when `file` is the updater's, and what stands at its name the very
    // file it runs from: a whole program, which stands with either release
    // (its new file takes the name last, and may wait for a disk that takes
    // a change).
    bool UpdaterRunsAtItsName(const InstallName& file);
    // True when every file of `release` stands at its name with its new
    // bytes, the updater's as UpdaterRunsAtItsName says.
    bool ReleaseStands(const std::set<InstallName>& release);
    // True when `file` stands as a file at its name, holding the new bytes
    // the swap's records give it where they give any: a file that still
    // holds the bytes it had before the swap has not taken its place. Its
    // folders' listings are those of the question that asks (read once).
    bool HoldsNew(const InstallName& file);
    // True when the file at `path` (the file of `entry` at the spelling it
    // stood by, or its old file set aside) holds the bytes it had before the
    // swap: told by their sum where the journal keeps it, else by not
    // holding its new ones (`holdsNew`) and, where the journal keeps it, by
    // their length.
    bool HoldsOld(const SwapEntry& entry, bool holdsNew, const std::string& path);
    // The path by which the bytes of the installed file `installed` are
    // read: the spelling its folder holds it by, where one name of it
    // stands there (its folders' listings those of the question that asks).
    std::string ReadPath(const InstallName& installed);
    // The sum of `file`'s new bytes: the journal's, or, where an earlier
    // updater's journal keeps none, that of a download fetched since at the
    // journal's value; none where neither tells.
    const FileSum* SumOfNewBytes(const InstallName& file) const;
    // What the file at `path` holds against the sum of `file`'s new bytes
    // the swap's records keep (Untold: they keep none).
    Evidence::Bytes BytesAt(const std::string& path, const InstallName& file);
    // Table 1's evidence of the bytes at the file's name and of its first
    // copy on its way, each read.
    void AskTheBytes(const InstallName& file, Evidence& evidence);
    // Of a folder at `file`'s name: none when no release needs it (no file
    // of `release`, the swap's, nor of the record at a value lies below it,
    // and the journal does not tell that the swap made it for its release);
    // else whether that release stands: `releaseStands` for the swap's,
    // every such recorded file standing for the record's, and no for a
    // release the swap that made the folder was undone for.
    std::optional<bool> ReleaseOfTheFolder(
        const InstallName& file, const std::set<InstallName>& release, bool releaseStands);
    // What stands at `path`, the first that cannot be told remembered.
    Standing Look(const std::string& path);
    // A folder's names, each with its fold, read once a question.
    struct Listed
    {
        InstallName name;
        Stands stands = Stands::Nothing;
    };
    // The names in the installation's folder `folder`; none when it cannot
    // be read whole.
    const std::vector<Listed>* Listing(const InstallName& folder);
    // The spelling the file system keeps for `path`, part by part: the name
    // itself where it stands so, else the one name its folder holds that is
    // one name with it and that the system reaches by it. None when it
    // reaches nothing, or cannot be told.
    std::optional<std::string> StoredSpelling(const InstallName& path);
    // The entry of the installation's folder `folder` (any spelling that
    // reaches it) that the system reaches by `part`, as StoredSpelling
    // tells each part.
    std::optional<InstallName> EntryReached(const InstallName& folder, std::string_view part);
    // True when the system reaches one file by both spellings of a name,
    // false when two: the parts spelt alike reach one entry, and each part
    // spelt otherwise is asked of its folder. None when that cannot be told.
    std::optional<bool> OneOnDisk(const InstallName& first, const InstallName& second);

    FileOperations& m_operations;
    const DiskState& m_disk;
    std::string m_installFolder;
    std::string m_downloadFolder;
    Programs m_programs;
    std::vector<std::string> m_strangers;
    std::vector<InstallName> m_missingNew;
    std::string m_unknownPath;
    int m_unknownError = 0;
    // Why the swap may not change names in `folder`, or 0; asked once a
    // folder while the swap takes its files (ForgetChanges starts anew).
    int MayChange(const std::string& folder);
    // The file on `file`'s way in C where a folder must be, at the folder's
    // spelling or a spelling the record keeps of it; with `onlyRecorded`,
    // only the latter are looked at. Empty for none.
    InstallName FileOnTheWay(const InstallName& file, bool onlyRecorded = false);
    // The files the record names below a folder that stands where `file`
    // goes under another spelling of its name, one the disk keeps apart
    // from the file's ("p.txt/q" where the new list has a file "P.txt"): a
    // file the list drops, which would stand beside the new file, unrecorded,
    // were it not cleared. Asked of the disk, not of the fold; only what may
    // be removed.
    std::vector<InstallName> RecordedInItsPlace(const InstallName& file);
    // The first folder on the way to `folder` (relative), in T then in C,
    // that is not reached, and in `keeping` which; Reached where every one
    // is, or is missing (the swap makes it): `notMadeYet` where the one in C
    // is, and nothing stands in it yet.
    Standing WayToTheFolders(const std::string& folder, std::string& keeping, bool& notMadeYet);

    // Both by the path as the system was asked: where it keeps "d" and "D"
    // apart, they are two folders, each with its own answer.
    std::map<std::string, int> m_changeable;
    // The listings of one question of MayRemove.
    std::map<std::string, std::optional<std::vector<Listed>>> m_listings;
};
}
