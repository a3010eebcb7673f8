#include "Patchwell/RecoveryPlan.h"

namespace Patchwell
{
namespace
{
using Stands = Evidence::Stands;
using Backup = FilePlan::Backup;

// The installed file and its old one may be links: renamed as themselves.
bool IsFile(Stands stands)
{
    return stands == Stands::File || stands == Stands::Other;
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
    const bool copyOnItsWay =
        evidence.download == Stands::File || evidence.marked == Stands::File || evidence.copy == Stands::File;
    const bool folderInTheWay = evidence.installed == Stands::Folder || evidence.copy == Stands::Folder ||
                                evidence.marked == Stands::Folder || (installed && evidence.backup == Stands::Folder);
    if (copyOnItsWay && folderInTheWay)
    {
        plan.refusal = "a folder stands at one of its names";
        plan.deleteCopies = plan.deleteDownload = true;
        plan.forget = true;
        plan.backup = BackBeside(evidence);
        plan.modeFromBackup = plan.backup == Backup::Delete;
        return plan;
    }
    if (copyOnItsWay)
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
    // nothing tells.
    plan.forget = evidence.journalDamaged || plan.backup == Backup::Delete || plan.backup == Backup::Wait;
    plan.deleteCopies = true;
    plan.unmark = evidence.marked == Stands::File && evidence.downloadRecorded && evidence.download == Stands::Nothing;
    return plan;
}
}

FilePlan Decide(const Evidence& evidence)
{
    const bool copyOnItsWay =
        evidence.download == Stands::File || evidence.marked == Stands::File || evidence.copy == Stands::File;
    if (evidence.oneFile && !(evidence.journal == Evidence::Journal::OnItsWay && copyOnItsWay))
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
}
