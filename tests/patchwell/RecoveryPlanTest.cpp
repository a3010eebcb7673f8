#include "Patchwell/RecoveryPlan.h"

#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace
{
using Patchwell::Evidence;
using Patchwell::FilePlan;
using Stands = Evidence::Stands;
using Journal = Evidence::Journal;
using Backup = FilePlan::Backup;

constexpr Stands N = Stands::Nothing;
constexpr Stands F = Stands::File;
constexpr Stands D = Stands::Folder;
constexpr Stands L = Stands::Other;

// What a plan does, in a line a failure can show.
std::string Describe(const FilePlan& plan)
{
    static const char* const backups[] = {"untouched", "restore", "delete", "wait"};
    std::string text = std::string("backup ") + backups[static_cast<int>(plan.backup)];
    for (const auto& [flag, name] : {std::pair{plan.resume, "resume"}, {plan.setAside, "set-aside"},
             {plan.record, "record"}, {plan.forget, "forget"}, {plan.modeFromBackup, "mode-from-backup"},
             {plan.deleteCopies, "delete-copies"}, {plan.deleteDownload, "delete-download"}, {plan.unmark, "unmark"}})
        if (flag)
            text += std::string(", ") + name;
    if (*plan.refusal)
        text += std::string(", refused: ") + plan.refusal;
    return text;
}

struct PlanCase
{
    const char* what;
    Evidence evidence;
    FilePlan expected;
};

void PrintTo(const PlanCase& c, std::ostream* out)
{
    *out << c.what;
}

class RecoveryPlanTest : public testing::TestWithParam<PlanCase>
{};

// The plan from what the disk shows: the table of RecoveryPlan.h, row by row.
TEST_P(RecoveryPlanTest, WhatTheDiskShowsDecidesWhatIsDone)
{
    const PlanCase& c = GetParam();
    EXPECT_EQ(Describe(c.expected), Describe(Patchwell::Decide(c.evidence)));
}

constexpr Journal kOnItsWay = Journal::OnItsWay;
constexpr Journal kPlaced = Journal::Placed;
constexpr Journal kSilent = Journal::Silent;
const char* const kFolderRefusal = "a folder stands at one of its names";

INSTANTIATE_TEST_SUITE_P(Rows, RecoveryPlanTest,
    testing::Values(
        // On its way: a whole journal names it, the swap had not said it placed it.
        PlanCase{"on its way, its download still waiting", {.journal = kOnItsWay, .installed = F, .download = F},
            {.resume = true}},
        PlanCase{"on its way, marked, its old file set aside",
            {.journal = kOnItsWay, .backup = F, .marked = F}, {.resume = true, .setAside = true}},
        PlanCase{"on its way, moved in, another's file at its name since it was set aside",
            {.journal = kOnItsWay, .installed = F, .backup = F, .copy = F}, {.resume = true, .setAside = true}},
        PlanCase{"on its way, a folder at its name, its old file set aside",
            {.journal = kOnItsWay, .installed = D, .backup = F, .copy = F},
            {.forget = true, .backup = Backup::Wait, .deleteCopies = true, .deleteDownload = true,
                .refusal = kFolderRefusal}},
        PlanCase{"on its way, a folder at its copy's name, its old file set aside",
            {.journal = kOnItsWay, .backup = F, .copy = D, .marked = F},
            {.forget = true, .backup = Backup::Restore, .deleteCopies = true, .deleteDownload = true,
                .refusal = kFolderRefusal}},
        PlanCase{"on its way, a folder at its backup's name beside its file",
            {.journal = kOnItsWay, .installed = F, .backup = D, .download = F},
            {.forget = true, .deleteCopies = true, .deleteDownload = true, .refusal = kFolderRefusal}},
        PlanCase{"on its way, took its place beside its old file", {.journal = kOnItsWay, .installed = F, .backup = F},
            {.record = true, .backup = Backup::Delete}},
        PlanCase{"on its way, a link took its place beside its old one",
            {.journal = kOnItsWay, .installed = L, .backup = L}, {.record = true, .backup = Backup::Delete}},
        PlanCase{"on its way, its copy lost, its old file set aside", {.journal = kOnItsWay, .backup = F},
            {.backup = Backup::Restore}},
        PlanCase{"on its way, its copy lost, a folder where its old file goes",
            {.journal = kOnItsWay, .installed = D, .backup = F}, {.forget = true, .backup = Backup::Wait}},
        PlanCase{"on its way, a file of a value nothing tells", {.journal = kOnItsWay, .installed = F},
            {.forget = true}},
        PlanCase{"on its way, nothing left of it", {.journal = kOnItsWay}, {.forget = true}},
        // Placed: the journal says it took its place.
        PlanCase{"placed, beside its old file", {.journal = kPlaced, .installed = F, .backup = F},
            {.record = true, .backup = Backup::Delete, .deleteCopies = true}},
        PlanCase{"placed, its old file already deleted", {.journal = kPlaced, .installed = F},
            {.record = true, .deleteCopies = true}},
        PlanCase{"placed, gone since, its old file set aside", {.journal = kPlaced, .backup = F},
            {.forget = true, .backup = Backup::Restore, .deleteCopies = true}},
        PlanCase{"placed, a folder at its name", {.journal = kPlaced, .installed = D, .backup = F},
            {.forget = true, .backup = Backup::Wait, .deleteCopies = true}},
        PlanCase{"placed, nothing left of it", {.journal = kPlaced}, {.forget = true, .deleteCopies = true}},
        // Nothing tells: leftovers without a journal.
        PlanCase{"a leftover old file alone", {.journal = kSilent, .backup = F},
            {.backup = Backup::Restore, .deleteCopies = true}},
        PlanCase{"a leftover old file beside a file", {.journal = kSilent, .installed = F, .backup = F},
            {.forget = true, .backup = Backup::Delete, .modeFromBackup = true, .deleteCopies = true}},
        PlanCase{"a leftover old file, a folder at its name", {.journal = kSilent, .installed = D, .backup = F},
            {.forget = true, .backup = Backup::Wait, .deleteCopies = true}},
        PlanCase{"a leftover copy", {.journal = kSilent, .installed = F, .copy = F}, {.deleteCopies = true}},
        PlanCase{"a marked recorded download", {.journal = kSilent, .downloadRecorded = true, .marked = F},
            {.deleteCopies = true, .unmark = true}},
        PlanCase{"a marked recorded download whose name is taken",
            {.journal = kSilent, .downloadRecorded = true, .download = F, .marked = F}, {.deleteCopies = true}},
        PlanCase{"a marked download nothing records", {.journal = kSilent, .marked = F}, {.deleteCopies = true}},
        // Nothing tells: a damaged journal, whatever stands.
        PlanCase{"a damaged journal, a recorded download in place",
            {.journal = kSilent, .journalDamaged = true, .downloadRecorded = true, .installed = F},
            {.forget = true, .deleteCopies = true}},
        PlanCase{"a damaged journal, an old file alone",
            {.journal = kSilent, .journalDamaged = true, .downloadRecorded = true, .backup = F},
            {.forget = true, .backup = Backup::Restore, .deleteCopies = true}},
        PlanCase{"a damaged journal, a file beside its old one",
            {.journal = kSilent, .journalDamaged = true, .downloadRecorded = true, .installed = F, .backup = F},
            {.forget = true, .backup = Backup::Delete, .modeFromBackup = true, .deleteCopies = true}}),
    [](const testing::TestParamInfo<PlanCase>& info) { return TestSupport::CaseName(info.param.what); });
}
