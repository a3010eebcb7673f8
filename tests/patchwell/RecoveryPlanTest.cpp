/*
 * Checks Patchwell's recovery decisions against tables of cases: Decide turns what the disk and
 * journal show of one file into a FilePlan, and DecideDownload, DecideRecorded, DecideRespelling
 * and DecideDirection cover download entries, recorded entries, respellings and the direction of a
 * swap. Each row uses designated initialisers, so it names only the fields that differ from their
 * defaults. The FilePlan and download rows run as parameterized tests named from their
 * descriptions. The other tables loop over local arrays and tag each failure with its case.
 */
#include "Patchwell/RecoveryPlan.h"

#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{
using Patchwell::Evidence;
using Patchwell::FilePlan;
using Patchwell::Stands;
using Patchwell::Way;
using Journal = Evidence::Journal;
using Backup = FilePlan::Backup;

// Single-letter names for the Stands values keep the rows short: N is Stands::Nothing, F is File,
// D is Folder, L is Other and U is Unknown.
constexpr Stands N = Stands::Nothing;
constexpr Stands F = Stands::File;
constexpr Stands D = Stands::Folder;
constexpr Stands L = Stands::Other;
constexpr Stands U = Stands::Unknown;

// What a plan does, in a line a failure can show.
std::string Describe(const FilePlan& plan)
{
    // Indexed by the integer value of plan.backup, so these words must follow the order of
    // Backup's enumerators. A value past the fourth would read outside the array.
    static const char* const backups[] = {"untouched", "restore", "delete", "wait"};
    std::string text = std::string("backup ") + backups[static_cast<int>(plan.backup)];
    // Each set flag adds its name in this fixed order, so equal plans give equal text. A FilePlan
    // field named neither here nor in the refusal takes no part in the comparison. For the row
    // with an old file that kept its name and a damaged journal, this part reads ", forget,
    // delete-copies".
    for (const auto& [flag, name] : {std::pair{plan.unknown, "unknown"}, {plan.resume, "resume"},
             {plan.setAside, "set-aside"}, {plan.record, "record"}, {plan.forget, "forget"},
             {plan.modeFromBackup, "mode-from-backup"}, {plan.deleteCopies, "delete-copies"},
             {plan.deleteDownload, "delete-download"}, {plan.deleteMarked, "delete-marked"}, {plan.unmark, "unmark"},
             {plan.removeInstalled, "remove-installed"}, {plan.toDownload, "to-download"}})
        if (flag)
            text += std::string(", ") + name;
    // The refusal is dereferenced, so every plan described here must carry a non-null one. For the
    // row with a link on the way, the text after the backup word reads ", forget, refused: a link
    // stands on its way".
    if (*plan.refusal)
        text += std::string(", refused: ") + plan.refusal;
    return text;
}

// One row of the FilePlan table. The what text names the case in failure output and, through
// CaseName, in the test's name. The evidence is the input to Decide, and expected is compared only
// through Describe.
struct PlanCase
{
    const char* what;
    Evidence evidence;
    FilePlan expected;
};

// gtest finds this overload by argument-dependent lookup and uses it to print a parameter, so a
// failing row is shown by its description instead of raw bytes.
void PrintTo(const PlanCase& c, std::ostream* out)
{
    *out << c.what;
}

// An empty fixture: each instance reads its row through GetParam.
class RecoveryPlanTest : public testing::TestWithParam<PlanCase>
{};

// The plan from what the disk shows: the table of RecoveryPlan.h, row by row.
TEST_P(RecoveryPlanTest, WhatTheDiskShowsDecidesWhatIsDone)
{
    const PlanCase& c = GetParam();
    // Both plans are turned into text before comparing, so a mismatch prints two readable lines,
    // and FilePlan needs no equality operator.
    EXPECT_EQ(Describe(c.expected), Describe(Patchwell::Decide(c.evidence)));
}

// Short names for the journal states used in the rows. The refusal text is shared by the FilePlan
// and download rows that find a folder at one of a file's names.
constexpr Journal kOnItsWay = Journal::OnItsWay;
constexpr Journal kPlaced = Journal::Placed;
constexpr Journal kSilent = Journal::Silent;
const char* const kFolderRefusal = "a folder stands at one of its names";

// Rows are grouped by what the journal tells. For example, OnItsWay with owned, installed F and
// backup F expects record and Backup::Delete, and the same row with kPlaced also expects
// deleteCopies. With a damaged journal and the release not standing, an old file beside a file is
// restored and the installed one removed. When runningUpdater is set, the backup is deleted and
// the mode is taken from it. The generator makes each test's name from its what, and gtest rejects
// duplicate parameter names, so every description must yield a distinct name.
INSTANTIATE_TEST_SUITE_P(Rows, RecoveryPlanTest,
    testing::Values(
        // Whatever the journal says.
        PlanCase{"a name the system will not tell of", {.journal = kPlaced, .owned = true, .installed = F, .backup = U},
            {.unknown = true}},
        PlanCase{"a folder on its way that cannot be looked into",
            {.journal = kOnItsWay, .owned = true, .way = Way::Unsearchable}, {.unknown = true}},
        PlanCase{"a link on the way to its names", {.journal = kOnItsWay, .owned = true, .way = Way::Link},
            {.forget = true, .refusal = "a link stands on its way"}},
        PlanCase{"its old file kept its name beside a second one",
            {.journal = kOnItsWay, .owned = true, .installed = F, .backup = F, .oneFile = true},
            {.backup = Backup::Delete}},
        PlanCase{"its old file kept its name, a damaged journal",
            {.journal = kSilent, .journalDamaged = true, .owned = true, .installed = F, .backup = F, .oneFile = true},
            {.forget = true, .backup = Backup::Delete, .deleteCopies = true}},
        PlanCase{"a stranger's second name of an installed file",
            {.journal = kSilent, .installed = F, .backup = F, .oneFile = true}, {}},
        // On its way: a whole journal names it, the swap had not said it placed it.
        PlanCase{"on its way, its download still waiting",
            {.journal = kOnItsWay, .owned = true, .installed = F, .download = F}, {.resume = true}},
        PlanCase{"on its way, a folder where it goes, still to be set aside",
            {.journal = kOnItsWay, .owned = true, .installed = D, .download = F}, {.resume = true}},
        PlanCase{"on its way, marked, its old file set aside",
            {.journal = kOnItsWay, .owned = true, .backup = F, .marked = F}, {.resume = true, .setAside = true}},
        PlanCase{"on its way, marked, the folder it replaces set aside",
            {.journal = kOnItsWay, .owned = true, .backup = D, .marked = F}, {.resume = true, .setAside = true}},
        PlanCase{"on its way, moved in, another's file at its name since it was set aside",
            {.journal = kOnItsWay, .owned = true, .installed = F, .backup = F, .copy = F},
            {.resume = true, .setAside = true}},
        PlanCase{"on its way, a folder made at its name since its old file was set aside",
            {.journal = kOnItsWay, .owned = true, .installed = D, .backup = F, .copy = F},
            {.resume = true, .setAside = true}},
        PlanCase{"on its way, a folder at its copy's name, its old file set aside",
            {.journal = kOnItsWay, .owned = true, .backup = F, .copy = D, .marked = F},
            {.forget = true,
                .backup = Backup::Restore,
                .deleteCopies = true,
                .deleteDownload = true,
                .refusal = kFolderRefusal}},
        PlanCase{"on its way, took its place beside its old file",
            {.journal = kOnItsWay, .owned = true, .installed = F, .backup = F},
            {.record = true, .backup = Backup::Delete}},
        PlanCase{"on its way, took the place of the folder it replaces",
            {.journal = kOnItsWay, .owned = true, .installed = F, .backup = D},
            {.record = true, .backup = Backup::Delete}},
        PlanCase{"on its way, a link took its place beside its old one",
            {.journal = kOnItsWay, .owned = true, .installed = L, .backup = L},
            {.record = true, .backup = Backup::Delete}},
        PlanCase{"on its way, its copy lost, its old file set aside",
            {.journal = kOnItsWay, .owned = true, .backup = F}, {.backup = Backup::Restore}},
        PlanCase{"on its way, its copy lost, the folder it replaces set aside",
            {.journal = kOnItsWay, .owned = true, .backup = D}, {.backup = Backup::Restore}},
        PlanCase{"on its way, its copy lost, a folder where its old file goes",
            {.journal = kOnItsWay, .owned = true, .installed = D, .backup = F},
            {.forget = true, .backup = Backup::Wait}},
        PlanCase{"on its way, a file of a value nothing tells", {.journal = kOnItsWay, .owned = true, .installed = F},
            {.forget = true}},
        PlanCase{"on its way, nothing left of it", {.journal = kOnItsWay, .owned = true}, {.forget = true}},
        // A file on the way of another's folder.
        PlanCase{"to clear, still standing", {.journal = kOnItsWay, .owned = true, .clears = true, .installed = F},
            {.resume = true}},
        PlanCase{"to clear, set aside", {.journal = kOnItsWay, .owned = true, .clears = true, .backup = F},
            {.resume = true, .setAside = true}},
        PlanCase{"to clear, placed", {.journal = kPlaced, .owned = true, .clears = true, .installed = D, .backup = F},
            {.forget = true, .backup = Backup::Delete}},
        // Placed: the journal says it took its place.
        PlanCase{"placed, beside its old file", {.journal = kPlaced, .owned = true, .installed = F, .backup = F},
            {.record = true, .backup = Backup::Delete, .deleteCopies = true}},
        PlanCase{"placed, beside the folder it replaced",
            {.journal = kPlaced, .owned = true, .installed = F, .backup = D},
            {.record = true, .backup = Backup::Delete, .deleteCopies = true}},
        PlanCase{"placed, its old file already deleted", {.journal = kPlaced, .owned = true, .installed = F},
            {.record = true, .deleteCopies = true}},
        PlanCase{"placed, gone since, its old file set aside", {.journal = kPlaced, .owned = true, .backup = F},
            {.forget = true, .backup = Backup::Restore, .deleteCopies = true}},
        PlanCase{"placed, a folder at its name", {.journal = kPlaced, .owned = true, .installed = D, .backup = F},
            {.forget = true, .backup = Backup::Wait, .deleteCopies = true}},
        PlanCase{
            "placed, nothing left of it", {.journal = kPlaced, .owned = true}, {.forget = true, .deleteCopies = true}},
        PlanCase{"placed, gone since and fetched again",
            {.journal = kPlaced, .owned = true, .backup = F, .download = F, .copyBytes = Evidence::Bytes::New},
            {.resume = true, .setAside = true}},
        PlanCase{"placed, cut since and fetched again, its old file gone",
            {.journal = kPlaced, .owned = true, .installed = F, .download = F,
                .installedBytes = Evidence::Bytes::Other, .copyBytes = Evidence::Bytes::New},
            {.resume = true}},
        // Nothing tells, but a lost journal's mark names it.
        PlanCase{"a lost journal's old file alone",
            {.journal = kSilent, .journalDamaged = true, .owned = true, .backup = F},
            {.forget = true, .backup = Backup::Restore, .deleteCopies = true}},
        PlanCase{"a lost journal's old file beside a file",
            {.journal = kSilent, .journalDamaged = true, .owned = true, .installed = F, .backup = F},
            {.forget = true, .backup = Backup::Delete, .modeFromBackup = true, .deleteCopies = true}},
        // While the release a lost journal's swap made way for does not
        // stand, its new file gives way to the old one (but the running
        // updater's own).
        PlanCase{"a lost journal's old file beside a file, the release not standing",
            {.journal = kSilent, .journalDamaged = true, .releaseStands = false, .owned = true, .installed = F,
                .backup = F},
            {.forget = true, .backup = Backup::Restore, .removeInstalled = true, .deleteCopies = true}},
        PlanCase{"a lost journal's old folder beside a file, the release not standing",
            {.journal = kSilent, .journalDamaged = true, .releaseStands = false, .owned = true, .installed = F,
                .backup = D},
            {.forget = true, .backup = Backup::Restore, .removeInstalled = true, .deleteCopies = true}},
        PlanCase{"the running updater's old file beside it, the release not standing",
            {.journal = kSilent, .journalDamaged = true, .releaseStands = false, .owned = true,
                .runningUpdater = true, .installed = F, .backup = F},
            {.forget = true, .backup = Backup::Delete, .modeFromBackup = true, .deleteCopies = true}},
        PlanCase{"a lost journal's old file, a folder at its name",
            {.journal = kSilent, .journalDamaged = true, .owned = true, .installed = D, .backup = F},
            {.forget = true, .backup = Backup::Wait, .deleteCopies = true}},
        // A whole journal's swap undone: its files given their old ones
        // back, keeping their values; a file the release before did not
        // have goes.
        PlanCase{"undone, its old file beside its new one",
            {.journal = kSilent, .releaseStands = false, .owned = true, .installed = F, .backup = F},
            {.backup = Backup::Restore, .removeInstalled = true, .deleteCopies = true}},
        PlanCase{"undone, its old file not set aside yet",
            {.journal = kSilent, .releaseStands = false, .owned = true, .installed = F, .copy = F},
            {.deleteCopies = true}},
        PlanCase{"undone, a file the release before did not have",
            {.journal = kSilent, .releaseStands = false, .newToTheInstallation = true, .owned = true, .installed = F},
            {.removeInstalled = true, .deleteCopies = true}},
        // A program the release before did not list still stood before the
        // swap (the updater no release named): what stands at its name stays.
        PlanCase{"undone, a program the release before did not have",
            {.journal = kSilent, .releaseStands = false, .newToTheInstallation = true, .owned = true, .program = true,
                .installed = F},
            {.deleteCopies = true}},
        PlanCase{"undone, its whole new file waits again as its download",
            {.journal = kSilent, .releaseStands = false, .owned = true, .downloadRecorded = true, .installed = F,
                .backup = F, .installedBytes = Evidence::Bytes::New},
            {.backup = Backup::Restore, .removeInstalled = true, .deleteCopies = true, .toDownload = true}},
        PlanCase{"undone, its whole copy waits again as its download",
            {.journal = kSilent, .releaseStands = false, .owned = true, .downloadRecorded = true, .installed = F,
                .copy = F, .copyBytes = Evidence::Bytes::New},
            {.deleteCopies = true, .toDownload = true}},
        PlanCase{"undone, a cut copy goes",
            {.journal = kSilent, .releaseStands = false, .owned = true, .downloadRecorded = true, .installed = F,
                .copy = F, .copyBytes = Evidence::Bytes::Other},
            {.deleteCopies = true}},
        PlanCase{"undone, a marked download waits again",
            {.journal = kSilent, .releaseStands = false, .newToTheInstallation = true, .owned = true,
                .downloadRecorded = true, .marked = F},
            {.forget = true, .deleteCopies = true, .unmark = true}},
        PlanCase{"a lost journal's copy",
            {.journal = kSilent, .journalDamaged = true, .owned = true, .installed = F, .copy = F},
            {.forget = true, .deleteCopies = true}},
        PlanCase{"a lost journal's marked recorded download",
            {.journal = kSilent, .journalDamaged = true, .owned = true, .downloadRecorded = true, .marked = F},
            {.forget = true, .deleteCopies = true, .unmark = true}},
        PlanCase{"a lost journal's marked recorded download whose name is taken",
            {.journal = kSilent,
                .journalDamaged = true,
                .owned = true,
                .downloadRecorded = true,
                .download = F,
                .marked = F},
            {.forget = true, .deleteCopies = true}},
        PlanCase{"a damaged journal, a recorded download in place",
            {.journal = kSilent, .journalDamaged = true, .owned = true, .downloadRecorded = true, .installed = F},
            {.forget = true, .deleteCopies = true}},
        // Nothing tells, and nothing names it: marked names are a stranger's.
        PlanCase{"a stranger's old-marked file beside an installed one",
            {.journal = kSilent, .installed = F, .backup = F}, {}},
        PlanCase{"a stranger's old-marked file, nothing at its name", {.journal = kSilent, .backup = F}, {}},
        PlanCase{"a stranger's new-marked file", {.journal = kSilent, .installed = F, .copy = F}, {}},
        PlanCase{"a marked recorded download", {.journal = kSilent, .downloadRecorded = true, .marked = F},
            {.unmark = true}},
        PlanCase{"a marked download nothing records", {.journal = kSilent, .installed = F, .marked = F},
            {.deleteMarked = true}},
        // A file a lost swap cleared from a folder's way: it is removed once
        // the release's files stand in the folder, given back its name while
        // the place is free or the folder there holds nothing placed, and
        // waits beside anything else.
        PlanCase{"a lost journal's cleared file, the release's files in its place",
            {.journal = kSilent, .journalDamaged = true, .owned = true, .clears = true, .installed = D,
                .folderHolds = Evidence::FolderHolds::Placed, .backup = F},
            {.forget = true, .backup = Backup::Delete}},
        PlanCase{"a lost journal's cleared file, the release's files beside others in its place",
            {.journal = kSilent, .journalDamaged = true, .owned = true, .clears = true, .installed = D,
                .folderHolds = Evidence::FolderHolds::PlacedAmongOthers, .backup = F},
            {.forget = true, .backup = Backup::Delete}},
        PlanCase{"a lost journal's cleared file, the release's files in its place, the release not standing",
            {.journal = kSilent, .journalDamaged = true, .releaseStands = false, .owned = true, .clears = true,
                .installed = D, .folderHolds = Evidence::FolderHolds::Placed, .backup = F},
            {.forget = true, .backup = Backup::Restore, .removeInstalled = true}},
        PlanCase{"a lost journal's cleared file, the release's files beside others, the release not standing",
            {.journal = kSilent, .journalDamaged = true, .releaseStands = false, .owned = true, .clears = true,
                .installed = D, .folderHolds = Evidence::FolderHolds::PlacedAmongOthers, .backup = F},
            {.forget = true, .backup = Backup::Wait}},
        PlanCase{"a lost journal's cleared file, an empty folder in its place",
            {.journal = kSilent, .journalDamaged = true, .owned = true, .clears = true, .installed = D,
                .folderHolds = Evidence::FolderHolds::NothingPlaced, .backup = F},
            {.forget = true, .backup = Backup::Restore, .removeInstalled = true}},
        PlanCase{"a lost journal's cleared file, a folder of others in its place",
            {.journal = kSilent, .journalDamaged = true, .owned = true, .clears = true, .installed = D,
                .folderHolds = Evidence::FolderHolds::Other, .backup = F},
            {.forget = true, .backup = Backup::Wait}},
        PlanCase{"a lost journal's cleared file, its place free",
            {.journal = kSilent, .journalDamaged = true, .owned = true, .clears = true, .backup = F},
            {.forget = true, .backup = Backup::Restore, .deleteCopies = true}},
        // A folder took a name the swap was about to give the file.
        PlanCase{"a folder at a name the swap gives it, the old file set aside",
            {.journal = kOnItsWay, .owned = true, .installed = N, .folderAtAName = true, .backup = F, .copy = F},
            {.forget = true,
                .backup = Backup::Restore,
                .deleteCopies = true,
                .deleteDownload = true,
                .refusal = kFolderRefusal}}),
    [](const testing::TestParamInfo<PlanCase>& info) { return TestSupport::CaseName(info.param.what); });

// One download row. The test compares only deleteFile, dropEntry, wait and refusal of expected
// against what DecideDownload returns.
struct DownloadCase
{
    const char* what;
    Patchwell::DownloadEvidence evidence;
    Patchwell::DownloadPlan expected;
};

// Prints a download row by its description when gtest shows a failing parameter.
void PrintTo(const DownloadCase& c, std::ostream* out)
{
    *out << c.what;
}

class DownloadPlanTest : public testing::TestWithParam<DownloadCase>
{};

// What becomes of a file in the download folder and its entry.
TEST_P(DownloadPlanTest, WhatTheRecordSaysAndWhatStandsDecide)
{
    const auto& c = GetParam();
    // The fields are compared one at a time, so a failure names the field that differs.
    const auto plan = Patchwell::DecideDownload(c.evidence);
    EXPECT_EQ(c.expected.deleteFile, plan.deleteFile);
    EXPECT_EQ(c.expected.dropEntry, plan.dropEntry);
    EXPECT_EQ(c.expected.wait, plan.wait);
    // Wrapping the expected refusal in std::string makes this a comparison of text, not of pointer
    // values.
    EXPECT_EQ(std::string(c.expected.refusal), plan.refusal);
}

// The first row shows that the default evidence keeps both file and entry. An unflushed download
// loses file and entry unless a journal names it. A missing file or a folder at its name only
// drops the entry, and a refused entry with nothing standing does the same. An unknown name, an
// unsearchable way or an unwritable folder waits. A stranger's file, a program, a link or a folder
// on the way drops both file and entry and gives a refusal. A placed download only drops its
// entry.
INSTANTIATE_TEST_SUITE_P(Rows, DownloadPlanTest,
    testing::Values(DownloadCase{"a flushed download waiting", {}, {}},
        DownloadCase{"a link in the download folder", {.stands = L}, {.deleteFile = true, .dropEntry = true}},
        DownloadCase{"a name the system will not tell of", {.unflushed = true, .stands = U}, {.wait = true}},
        DownloadCase{"the old file's mark", {.recorded = false, .oldMark = true}, {.deleteFile = true}},
        DownloadCase{"a file at a download's name no record knows", {.recorded = false}, {.deleteFile = true}},
        DownloadCase{"an entry the rule refuses", {.refusedByRule = true}, {.deleteFile = true, .dropEntry = true}},
        DownloadCase{"a hidden name of a refused entry", {.refusedByRule = true, .stands = N}, {.dropEntry = true}},
        DownloadCase{"written by a run that ended before its flush", {.unflushed = true},
            {.deleteFile = true, .dropEntry = true}},
        DownloadCase{"unflushed, but a journal names it", {.unflushed = true, .journaled = true}, {}},
        DownloadCase{"its file gone", {.stands = N}, {.dropEntry = true}},
        DownloadCase{"a folder at its name", {.stands = D}, {.dropEntry = true}},
        DownloadCase{"a value the list does not ask", {.wanted = false}, {.deleteFile = true, .dropEntry = true}},
        DownloadCase{"a folder on its way that cannot be looked into", {.way = Way::Unsearchable}, {.wait = true}},
        DownloadCase{"a folder on its way that may not be changed", {.unwritable = true}, {.wait = true}},
        DownloadCase{"a file no record names on its way", {.strangerOnTheWay = true},
            {.deleteFile = true, .dropEntry = true, .refusal = "a file no record names stands on its way"}},
        DownloadCase{"a program on its way", {.programOnTheWay = true},
            {.deleteFile = true,
                .dropEntry = true,
                .refusal = "a program stands on its way (the game or the updater, by another name)"}},
        DownloadCase{"taken by the swap", {.placed = true}, {.dropEntry = true}},
        DownloadCase{"a link on its way", {.way = Way::Link},
            {.deleteFile = true, .dropEntry = true, .refusal = "a link stands on its way"}},
        DownloadCase{"a folder at one of its names", {.folderInTheWay = true},
            {.deleteFile = true, .dropEntry = true, .refusal = kFolderRefusal}}),
    [](const testing::TestParamInfo<DownloadCase>& info) { return TestSupport::CaseName(info.param.what); });

// An entry of the record of installed files is forgotten when nothing of its
// own stands at its name; an archive's entry names none.
TEST(RecoveryPlanTest, ARecordedFileThatIsGoneIsForgotten)
{
    using Patchwell::RecordedEvidence;
    // Each tuple holds the evidence, whether the entry is forgotten, and the reason expected. With
    // stands N, or with stands N and a file on the way, the entry is forgotten without a reason. A
    // folder in its place, or a link on its way, forgets it with a reason. A link, an unknown name
    // or an unsearchable way keeps it. An archive's entry with nothing at its name is kept.
    const std::tuple<RecordedEvidence, bool, std::string> cases[] = {{{}, false, ""}, {{.stands = N}, true, ""},
        {{.stands = D}, true, "a folder stands in its place"}, {{.stands = L}, false, ""}, {{.stands = U}, false, ""},
        {{.stands = N, .way = Way::File}, true, ""}, {{.stands = U, .way = Way::Unsearchable}, false, ""},
        {{.way = Way::Link}, true, "a link stands on its way"}, {{.archive = true, .stands = N}, false, ""}};
    for (const auto& [evidence, forget, reason] : cases)
    {
        const auto plan = Patchwell::DecideRecorded(evidence);
        // These cases have no names, so the reason and the integer value of stands are streamed to
        // tell which tuple failed.
        EXPECT_EQ(forget, plan.forget) << reason << static_cast<int>(evidence.stands);
        // Cases without a reason expect the plan to give none either.
        EXPECT_EQ(reason, plan.reason);
    }
}

// A file a release renames only in its spelling: renamed where the disk
// keeps the two spellings apart (over a file at the list's spelling, whose
// name the record holds), recorded so where the disk takes them for one or
// it stands at the list's spelling alone (a journaled rename was made, or an
// earlier updater placed it so), and left as it stands otherwise.
TEST(RecoveryPlanTest, AFileRenamedOnlyInItsSpellingIsRenamedWhereTheDiskKeepsTheSpellingsApart)
{
    using Patchwell::RespellingEvidence;
    using Patchwell::RespellingPlan;
    // A named row: what is streamed with each failure, evidence is the input to DecideRespelling,
    // and plan is the expected result.
    struct Case
    {
        const char* what;
        RespellingEvidence evidence;
        RespellingPlan plan;
    };
    // The renamed row sets all three of rename, removeEmptyFolders and record. The untouched row
    // sets none, so the file is left as it stands.
    const RespellingPlan renamed{.rename = true, .removeEmptyFolders = true, .record = true};
    const RespellingPlan untouched{};
    // When both spellings hold a file, the file is renamed over the other, unless oneFile says
    // both reach one file; then only the record changes. A folder, link or unknown name at the
    // list's spelling, or a file or link on its way, leaves the file untouched. With undone set,
    // another file at the target spelling blocks the rename, while nothing there gives the full
    // rename.
    const Case cases[] = {
        {"nothing at the list's name", {.from = F}, renamed},
        {"its folder still to make", {.from = F, .toWay = Way::Missing}, renamed},
        {"another file at the list's name, the journal's rename", {.from = F, .to = F, .journaled = true}, renamed},
        // An earlier updater left both: the file it recorded, and the one
        // it placed at the list's spelling.
        {"another file at the list's name, the record's by another spelling", {.from = F, .to = F}, renamed},
        {"one file by both spellings", {.from = F, .to = F, .oneFile = true}, {.record = true}},
        {"renamed by the swap the journal tells of", {.to = F, .journaled = true},
            {.removeEmptyFolders = true, .record = true}},
        {"a file at the list's name, nothing at the record's: an earlier updater placed it so", {.to = F},
            {.removeEmptyFolders = true, .record = true}},
        {"a folder at the list's name", {.from = F, .to = D}, untouched},
        {"a link at the list's name", {.from = F, .to = L}, untouched},
        {"what stands at the list's name cannot be told", {.from = F, .to = U}, untouched},
        {"a file on the way to the list's name", {.from = F, .toWay = Way::File}, untouched},
        {"a link on the way to the list's name", {.from = F, .toWay = Way::Link}, untouched},
        {"a folder at the old spelling", {.from = D}, untouched},
        {"nothing at either", {.journaled = true}, untouched},
        // The swap undone: back to the spelling it stood by (here "to").
        {"undone, nothing at the old spelling", {.from = F, .journaled = true, .undone = true}, renamed},
        {"undone, another file at the old spelling", {.from = F, .to = F, .journaled = true, .undone = true},
            untouched},
        {"undone, one file by both spellings", {.from = F, .to = F, .oneFile = true, .journaled = true, .undone = true},
            {.record = true}},
        {"undone before", {.to = F, .journaled = true, .undone = true}, {.removeEmptyFolders = true, .record = true}},
    };
    for (const Case& c : cases)
    {
        const auto plan = Patchwell::DecideRespelling(c.evidence);
        // Only rename, removeEmptyFolders and record are compared, and each failure names its
        // case.
        EXPECT_EQ(c.plan.rename, plan.rename) << c.what;
        EXPECT_EQ(c.plan.removeEmptyFolders, plan.removeEmptyFolders) << c.what;
        EXPECT_EQ(c.plan.record, plan.record) << c.what;
    }
}

// Table 0: the way a swap goes, from what each of its files can be made.
TEST(RecoveryPlanTest, TheSwapGoesOneWayForAllItsFiles)
{
    using Patchwell::Direction;
    using Patchwell::StandingOfAFile;
    // A file's standing says whether it can be made new, old, both or neither; these four
    // constants cover every pairing of the two flags.
    constexpr StandingOfAFile kBoth{.canBeNew = true, .canBeOld = true};
    constexpr StandingOfAFile kNew{.canBeNew = true};
    constexpr StandingOfAFile kOld{.canBeOld = true};
    constexpr StandingOfAFile kNeither{};
    // Each case gives whether an undo has begun, whether the journal is whole (false in the
    // damaged-journal rows), the standings of the swap's files, and the direction expected.
    const struct
    {
        const char* what;
        bool undoing;
        bool whole;
        std::vector<StandingOfAFile> files;
        Direction expected;
    } cases[] = {
        {"nothing to swap", false, true, {}, Direction::Forward},
        {"every file can be new", false, true, {kBoth, kNew}, Direction::Forward},
        {"one file cut, every old one stands", false, true, {kBoth, kOld, kBoth}, Direction::Back},
        {"one cut, another's old one gone", false, true, {kOld, kNew}, Direction::Neither},
        {"a file standing for neither", false, true, {kBoth, kNeither}, Direction::Neither},
        {"an undo begun goes on", true, true, {kBoth, kNew}, Direction::Back},
        {"a damaged journal's release not standing", false, false, {kNeither}, Direction::Back},
        {"a damaged journal's release standing", false, false, {kNew}, Direction::Forward},
    };
    // From these rows: with a whole journal and no undo begun, the swap goes Forward when every
    // file can be new, including when there are none. It goes Back when some file cannot be new
    // but every one can be old, and Neither otherwise, as with kOld beside kNew. An undo begun
    // goes Back even when every file could be new. Without a whole journal, kNeither goes Back and
    // kNew goes Forward.
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Patchwell::DecideDirection(c.undoing, c.whole, c.files)) << c.what;
}
}
