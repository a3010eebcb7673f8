#include "Patchwell/RecoveryPlan.h"

#include <algorithm>

namespace Patchwell
{
namespace
{
using Backup = FilePlan::Backup;

// What a file's installed and set-aside names hold as a file's old content:
// a file or a link (renamed as itself), or a folder the new file replaced.
bool Holds(Stands stands)
{
    return stands == Stands::File || stands == Stands::Other || stands == Stands::Folder;
}

// A copy of the download on its way, holding its bytes where they are told.
bool CopyOnItsWay(const Evidence& evidence)
{
    return (evidence.download == Stands::File || evidence.marked == Stands::File || evidence.copy == Stands::File) &&
           evidence.copyBytes != Evidence::Bytes::Other;
}

// A copy on its way that holds other bytes than the download's: it goes.
bool TornCopy(const Evidence& evidence)
{
    return evidence.copyBytes == Evidence::Bytes::Other;
}

// C/X is a file holding the new bytes, or one whose bytes are not told.
bool NewAtItsName(const Evidence& evidence)
{
    return (evidence.installed == Stands::File || evidence.installed == Stands::Other) &&
           evidence.installedBytes != Evidence::Bytes::Other;
}

// Where the old file goes when its new one will not take its place.
Backup BackBeside(const Evidence& evidence)
{
    if (!Holds(evidence.backup))
        return Backup::Untouched;
    if (evidence.installed == Stands::Folder)
        return Backup::Wait;
    return Holds(evidence.installed) ? Backup::Delete : Backup::Restore;
}

// Where what stands at its name is not the file the old one made way for,
// the old file, which BackBeside would delete beside it, gets its name back
// over it instead: what stands there is the swap's and goes.
void RestoreOverWhatStands(FilePlan& plan)
{
    if (plan.backup != Backup::Delete)
        return;
    plan.backup = Backup::Restore;
    plan.removeInstalled = true;
}
}

FilePlan Refused(const Evidence& evidence)
{
    FilePlan plan;
    plan.refusal = "a folder stands at one of its names";
    plan.deleteCopies = plan.deleteDownload = true;
    plan.forget = true;
    plan.backup = BackBeside(evidence);
    plan.modeFromBackup = plan.backup == Backup::Delete;
    return plan;
}

namespace
{
FilePlan Clears(const Evidence& evidence)
{
    // Set aside by the swap's step for old files, if it still stands, and
    // removed once the journal says placed.
    if (evidence.journal == Evidence::Journal::OnItsWay)
        return {.resume = true, .setAside = Holds(evidence.backup)};
    // Its old file is the only copy of the release before: beside a folder
    // of a release that does not stand, it waits.
    if (Holds(evidence.backup) && evidence.installed == Stands::Folder && !evidence.releaseStands)
        return {.forget = true, .backup = Backup::Wait};
    return {.forget = true, .backup = Holds(evidence.backup) ? Backup::Delete : Backup::Untouched};
}

FilePlan OnItsWay(const Evidence& evidence)
{
    FilePlan plan;
    const bool folderInTheWay = evidence.copy == Stands::Folder || evidence.marked == Stands::Folder ||
                                (evidence.installed == Stands::Folder && evidence.othersInTheFolder);
    if (CopyOnItsWay(evidence) && folderInTheWay)
        return Refused(evidence);
    if (CopyOnItsWay(evidence))
    {
        plan.resume = true;
        plan.setAside = Holds(evidence.backup);
        return plan;
    }
    plan.deleteCopies = plan.deleteDownload = TornCopy(evidence);
    // Its new file took its place: told by its new bytes, where the journal
    // keeps their sum, else by its old file set aside beside it.
    if (NewAtItsName(evidence) && (Holds(evidence.backup) || evidence.installedBytes == Evidence::Bytes::New))
    {
        plan.record = true;
        plan.backup = Holds(evidence.backup) ? Backup::Delete : Backup::Untouched;
        return plan;
    }
    plan.backup = BackBeside(evidence);
    // What stands at its name is not its new file.
    RestoreOverWhatStands(plan);
    // An old file that gets its name back holds the value the record names.
    plan.forget = plan.backup != Backup::Restore;
    return plan;
}

FilePlan Placed(const Evidence& evidence)
{
    FilePlan plan;
    plan.deleteCopies = true;
    plan.deleteDownload = TornCopy(evidence);
    if (NewAtItsName(evidence))
    {
        plan.record = true;
        plan.backup = Holds(evidence.backup) ? Backup::Delete : Backup::Untouched;
        return plan;
    }
    // Gone or cut since, and fetched again: its copy takes its place anew.
    if (CopyOnItsWay(evidence) && evidence.copy != Stands::Folder && evidence.marked != Stands::Folder)
        return {.resume = true, .setAside = Holds(evidence.backup)};
    // It took its place and is gone since, or holds other bytes: whatever
    // comes back, its value is no longer one the record may name; an old
    // file set aside gets its name back over what stands there.
    plan.backup = BackBeside(evidence);
    RestoreOverWhatStands(plan);
    plan.forget = true;
    return plan;
}

// A file a lost or damaged swap cleared from a folder's way, a folder at
// its name: its old file is the only copy of it until the release stands.
// Then it goes as the swap would have removed it; before, the folder the
// swap made gives way where it holds nothing but the swap's (its files and
// copies) and the old file gets its name back, and beside anything else it
// waits.
FilePlan ClearedBeforeTheLoss(const Evidence& evidence)
{
    const bool placed = evidence.folderHolds == Evidence::FolderHolds::Placed ||
                        evidence.folderHolds == Evidence::FolderHolds::PlacedAmongOthers;
    if (placed && evidence.releaseStands)
        return {.forget = true, .backup = Backup::Delete};
    if (evidence.folderHolds == Evidence::FolderHolds::NothingPlaced ||
        evidence.folderHolds == Evidence::FolderHolds::Placed)
        return {.forget = true, .backup = Backup::Restore, .removeInstalled = true};
    return {.forget = true, .backup = Backup::Wait};
}

FilePlan Silent(const Evidence& evidence)
{
    FilePlan plan;
    // A download's marked name is the updater's where the downloads record names it.
    plan.unmark = evidence.marked == Stands::File && evidence.downloadRecorded &&
                  evidence.download == Stands::Nothing && !TornCopy(evidence);
    if (!evidence.owned)
    {
        // Its marked names in the installation are a stranger's, and so is
        // its name: the record is not touched for it, as another spelling
        // may be a recorded file of its own. The download folder is the
        // updater's own.
        plan.deleteMarked = !plan.unmark && evidence.marked == Stands::File;
        return plan;
    }
    plan.backup = BackBeside(evidence);
    // The old file, or a folder of old files, is their only copy while the
    // release it made way for does not stand: the file at its name, the
    // swap's, gives way to it (but the running updater's own).
    if (!evidence.releaseStands && !evidence.runningUpdater)
        RestoreOverWhatStands(plan);
    // Undone, a file the release before did not have goes with its swap.
    if (!evidence.releaseStands && evidence.newToTheInstallation && plan.backup == Backup::Untouched &&
        Holds(evidence.installed) && evidence.installed != Stands::Folder && !evidence.program)
        plan.removeInstalled = true;
    plan.modeFromBackup = plan.backup == Backup::Delete;
    // Undone, a whole new file waits again as its download, where the
    // record of downloads names it and nothing stands there.
    const bool newAtItsName = (evidence.installed == Stands::File || evidence.installed == Stands::Other) &&
                              evidence.installedBytes == Evidence::Bytes::New;
    const bool newCopy = evidence.copy == Stands::File && evidence.marked == Stands::Nothing &&
                         evidence.copyBytes == Evidence::Bytes::New;
    plan.toDownload = !evidence.releaseStands && !evidence.journalDamaged && !evidence.runningUpdater &&
                      evidence.downloadRecorded && evidence.download == Stands::Nothing &&
                      ((newAtItsName && plan.removeInstalled) || newCopy);
    // A damaged journal cannot tell what the swap did to a file it may have
    // touched; without a journal, a file beside an old one holds a value
    // nothing tells, and a file with nothing at its names is gone.
    const bool gone = evidence.installed == Stands::Nothing && evidence.backup == Stands::Nothing;
    plan.forget = evidence.journalDamaged || gone || plan.backup == Backup::Delete || plan.backup == Backup::Wait;
    plan.deleteCopies = true;
    return plan;
}

bool AnyUnknown(const Evidence& evidence)
{
    for (const Stands stands : {evidence.installed, evidence.backup, evidence.copy, evidence.download, evidence.marked})
        if (stands == Stands::Unknown)
            return true;
    return evidence.way == Way::Unsearchable;
}
}

FilePlan Decide(const Evidence& evidence)
{
    if (AnyUnknown(evidence))
        return {.unknown = true};
    if (evidence.way == Way::Link)
        return {.forget = true, .refusal = WordsFor(Way::Link)};
    if (evidence.folderAtAName)
        return Refused(evidence);
    if (evidence.clears && evidence.journal != Evidence::Journal::Silent)
        return Clears(evidence);
    if (evidence.clears && evidence.owned && evidence.installed == Stands::Folder && Holds(evidence.backup))
        return ClearedBeforeTheLoss(evidence);
    if (evidence.oneFile && evidence.owned &&
        !(evidence.journal == Evidence::Journal::OnItsWay && CopyOnItsWay(evidence)))
    {
        // The old file still stands at its name: the second one goes.
        FilePlan plan;
        plan.backup = Backup::Delete;
        plan.deleteCopies = evidence.journal != Evidence::Journal::OnItsWay || TornCopy(evidence);
        plan.deleteDownload = TornCopy(evidence);
        plan.forget = evidence.journal == Evidence::Journal::Placed || evidence.journalDamaged;
        return plan;
    }
    switch (evidence.journal)
    {
    case Evidence::Journal::OnItsWay:
        return OnItsWay(evidence);
    case Evidence::Journal::Placed:
        return Placed(evidence);
    case Evidence::Journal::Silent:
        break;
    }
    return Silent(evidence);
}

bool TakesItsNames(const Evidence& evidence)
{
    return evidence.owned || evidence.journal != Evidence::Journal::Silent;
}

bool RemovedFromItsName(Stands stands)
{
    return stands != Stands::Folder;
}

DownloadPlan DecideDownload(const DownloadEvidence& evidence)
{
    const bool file = evidence.stands == Stands::File;
    if (evidence.stands == Stands::Unknown || evidence.way == Way::Unsearchable)
        return {.wait = true};
    // A link in the download folder leads to no download: it goes itself.
    if (evidence.stands == Stands::Other)
        return {.deleteFile = true, .dropEntry = evidence.recorded};
    if (evidence.oldMark || !evidence.recorded)
        return {.deleteFile = file};
    if (evidence.refusedByRule || (evidence.unflushed && !evidence.journaled) || (evidence.torn && file))
        return {.deleteFile = file, .dropEntry = true};
    if (!file || evidence.placed)
        return {.dropEntry = true};
    if (!evidence.wanted)
        return {.deleteFile = true, .dropEntry = true};
    if (evidence.way == Way::Link)
        return {.deleteFile = true, .dropEntry = true, .refusal = WordsFor(Way::Link)};
    if (evidence.folderInTheWay)
        return {.deleteFile = true, .dropEntry = true, .refusal = "a folder stands at one of its names"};
    if (evidence.programOnTheWay)
        return {.deleteFile = true,
            .dropEntry = true,
            .refusal = "a program stands on its way (the game or the updater, by another name)"};
    if (evidence.strangerOnTheWay)
        return {.deleteFile = true, .dropEntry = true, .refusal = "a file no record names stands on its way"};
    if (evidence.unwritable)
        return {.wait = true};
    return {};
}

RespellingPlan DecideRespelling(const RespellingEvidence& evidence)
{
    const bool wayToB = evidence.toWay == Way::Reached || evidence.toWay == Way::Missing;
    if (evidence.from == Stands::File && evidence.oneFile)
        return {.record = true};
    // A file at the list's spelling that the disk keeps apart is the
    // installation's own (the record holds its name by another spelling):
    // the recorded file is renamed over it.
    if (evidence.from == Stands::File && wayToB &&
        (evidence.to == Stands::Nothing || (evidence.to == Stands::File && !evidence.undone)))
        return {.rename = true, .removeEmptyFolders = true, .record = true};
    if (evidence.from == Stands::Nothing && evidence.to == Stands::File && evidence.toWay == Way::Reached)
        return {.removeEmptyFolders = true, .record = true};
    return {};
}

Direction DecideDirection(bool undoing, bool journalWhole, const std::vector<StandingOfAFile>& files)
{
    if (undoing)
        return Direction::Back;
    if (std::all_of(files.begin(), files.end(), [](const StandingOfAFile& file) { return file.canBeNew; }))
        return Direction::Forward;
    if (!journalWhole ||
        std::all_of(files.begin(), files.end(), [](const StandingOfAFile& file) { return file.canBeOld; }))
        return Direction::Back;
    return Direction::Neither;
}

bool OwnsEveryRecordedFile(bool journalDamaged, bool markNamesAll, bool downloadsWhole)
{
    return journalDamaged && !markNamesAll && !downloadsWhole;
}

bool LeftForTheNextRun(bool runningUpdater, ErrorKind kind)
{
    return runningUpdater && kind == ErrorKind::Lasting;
}

RecordedPlan DecideRecorded(const RecordedEvidence& evidence)
{
    if (evidence.archive || evidence.way == Way::Unsearchable || evidence.stands == Stands::Unknown)
        return {};
    if (evidence.way == Way::Link)
        return {.forget = true, .reason = WordsFor(Way::Link)};
    switch (evidence.stands)
    {
    case Stands::Nothing:
        return {.forget = true};
    case Stands::Folder:
        return {.forget = true, .reason = "a folder stands in its place"};
    default:
        return {};
    }
}
}
