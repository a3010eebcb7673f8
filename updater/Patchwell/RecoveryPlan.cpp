#include "Patchwell/RecoveryPlan.h"

namespace Patchwell
{
namespace
{
using Backup = FilePlan::Backup;

// The installed file and its old one may be links: renamed as themselves.
bool IsFile(Stands stands)
{
    return stands == Stands::File || stands == Stands::Other;
}

bool CopyOnItsWay(const Evidence& evidence)
{
    return evidence.download == Stands::File || evidence.marked == Stands::File || evidence.copy == Stands::File;
}

// Where the old file goes when its new one will not take its place.
Backup BackBeside(const Evidence& evidence)
{
    if (!IsFile(evidence.backup))
        return Backup::Untouched;
    if (evidence.installed == Stands::Folder)
        return Backup::Wait;
    return IsFile(evidence.installed) ? Backup::Delete : Backup::Restore;
}

FilePlan OnItsWay(const Evidence& evidence)
{
    FilePlan plan;
    const bool installed = IsFile(evidence.installed);
    const bool folderInTheWay = evidence.installed == Stands::Folder || evidence.copy == Stands::Folder ||
                                evidence.marked == Stands::Folder || (installed && evidence.backup == Stands::Folder);
    if (CopyOnItsWay(evidence) && folderInTheWay)
    {
        plan.refusal = "a folder stands at one of its names";
        plan.deleteCopies = plan.deleteDownload = true;
        plan.forget = true;
        plan.backup = BackBeside(evidence);
        plan.modeFromBackup = plan.backup == Backup::Delete;
        return plan;
    }
    if (CopyOnItsWay(evidence))
    {
        plan.resume = true;
        plan.setAside = IsFile(evidence.backup);
        return plan;
    }
    if (installed && IsFile(evidence.backup))
    {
        plan.record = true;
        plan.backup = Backup::Delete;
        return plan;
    }
    plan.backup = BackBeside(evidence);
    // An old file that gets its name back holds the value the record names.
    plan.forget = plan.backup != Backup::Restore;
    return plan;
}

FilePlan Placed(const Evidence& evidence)
{
    FilePlan plan;
    plan.deleteCopies = true;
    if (IsFile(evidence.installed))
    {
        plan.record = true;
        plan.backup = IsFile(evidence.backup) ? Backup::Delete : Backup::Untouched;
        return plan;
    }
    // It took its place and is gone since: whatever comes back, its value
    // is no longer one the record may name.
    plan.backup = BackBeside(evidence);
    plan.forget = true;
    return plan;
}

FilePlan Silent(const Evidence& evidence)
{
    FilePlan plan;
    plan.backup = BackBeside(evidence);
    plan.modeFromBackup = plan.backup == Backup::Delete;
    // A damaged journal cannot tell what the swap did to a file it may have
    // touched; without a journal, a file beside an old one holds a value
    // nothing tells, and a file with nothing at its names is gone.
    const bool gone = evidence.installed == Stands::Nothing && evidence.backup == Stands::Nothing;
    plan.forget = evidence.journalDamaged || gone || plan.backup == Backup::Delete || plan.backup == Backup::Wait;
    plan.deleteCopies = true;
    plan.unmark = evidence.marked == Stands::File && evidence.downloadRecorded && evidence.download == Stands::Nothing;
    return plan;
}

bool AnyUnknown(const Evidence& evidence)
{
    for (const Stands stands : {evidence.installed, evidence.backup, evidence.copy, evidence.download, evidence.marked})
        if (stands == Stands::Unknown)
            return true;
    return false;
}
}

FilePlan Decide(const Evidence& evidence)
{
    if (AnyUnknown(evidence))
        return {.unknown = true};
    if (evidence.linkOnItsWay)
        return {.forget = true, .refusal = "a link stands on its way"};
    if (evidence.oneFile && !(evidence.journal == Evidence::Journal::OnItsWay && CopyOnItsWay(evidence)))
    {
        // The old file still stands at its name: the second one goes.
        FilePlan plan;
        plan.backup = Backup::Delete;
        plan.deleteCopies = evidence.journal != Evidence::Journal::OnItsWay;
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

bool HalfSwapped(const Evidence& evidence)
{
    const bool setAside = IsFile(evidence.backup) || evidence.backup == Stands::Unknown;
    return setAside && (evidence.installed == Stands::Nothing || evidence.installed == Stands::Unknown);
}

bool RemovedFromItsName(Stands stands)
{
    return stands != Stands::Folder;
}

DownloadPlan DecideDownload(const DownloadEvidence& evidence)
{
    const bool file = evidence.stands == Stands::File;
    if (evidence.stands == Stands::Unknown)
        return {};
    // A link in the download folder leads to no download: it goes itself.
    if (evidence.stands == Stands::Other)
        return {.deleteFile = true, .dropEntry = evidence.recorded};
    if (evidence.oldMark || !evidence.recorded)
        return {.deleteFile = file};
    if (evidence.refusedByRule || (evidence.unflushed && !evidence.journaled))
        return {.deleteFile = file, .dropEntry = true};
    if (!file)
        return {.dropEntry = true};
    if (!evidence.wanted)
        return {.deleteFile = true, .dropEntry = true};
    if (evidence.linkOnItsWay)
        return {.deleteFile = true, .dropEntry = true, .refusal = "a link stands on its way"};
    if (evidence.folderInTheWay)
        return {.deleteFile = true, .dropEntry = true, .refusal = "a folder stands at one of its names"};
    return {};
}

RecordedPlan DecideRecorded(const RecordedEvidence& evidence)
{
    if (evidence.archive)
        return {};
    if (evidence.linkOnItsWay)
        return {.forget = true, .reason = "a link stands on its way"};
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
