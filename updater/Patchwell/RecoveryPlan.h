#pragma once

namespace Patchwell
{
// What a swap does with a file that an earlier swap may have left half done:
// the one place that decides what to trust, keep or delete. The swap gathers
// the evidence (what its journal says of the file, and what stands at each of
// the file's names) and carries the plan out; nothing else decides.
//
// A file X is swapped under five names: its download T/X and the marked
// T/new_X in the download folder, its copy C/new_X in the installation, the
// installed C/X and its old file set aside as C/_X. The journal, written
// before the first rename, names the files on their way with their values;
// "placed" once they took their places. Per file:
//
//   journal says    what stands                             what is done
//   --------------  --------------------------------------  ------------------------------------------
//   (any)           a link or other non-file at T/new_X,    removed (itself): the swap makes files
//                   C/new_X or T/X                          there, nothing else; then as if not there
//                   C/X and C/_X one file, no copy on its   the old file kept its name: its second
//                   way                                     name goes (forgotten if the journal says
//                                                           placed or nothing can tell)
//   on its way      a folder at C/X, C/new_X or T/new_X,    refused: its copies go; the record forgets
//                   or at C/_X while C/X stands             X; C/_X comes back where C/X is free,
//                                                           waits beside a folder there, and goes
//                                                           beside a file (which takes its mode)
//                   a copy at T/X, T/new_X or C/new_X       resumed: the swap takes it to its place
//                   C/X and C/_X                            took its place: recorded, C/_X deleted
//                   C/_X alone                              its copy is lost: C/_X gets its name back
//                   C/_X, a folder at C/X                   C/_X waits for its place; forgotten
//                   C/X alone, or nothing                   nothing tells its value: forgotten
//   placed          C/X                                     recorded, C/_X deleted, copies deleted
//                   C/_X alone                              C/_X gets its name back; forgotten
//                   C/_X, a folder at C/X                   C/_X waits for its place; forgotten
//                   nothing                                 forgotten
//   nothing tells   C/_X alone                              C/_X gets its name back
//   (no journal,    C/_X and C/X                            C/X takes C/_X's mode; forgotten, then
//   or a damaged                                            C/_X deleted
//   one)            C/_X, a folder at C/X                   C/_X waits for its place; forgotten
//                   C/new_X                                 deleted
//                   T/new_X, T/X free, download recorded    T/new_X gets its name back: it waits again
//                   T/new_X otherwise                       deleted
//                   a damaged journal: any file the         forgotten, whatever stands (the journal
//                   downloads record names                  cannot tell what the swap did to it)
//
// "Forgotten": the record of installed files drops X, on disk before any
// file is deleted or restored, so X is fetched again. "Recorded": at the
// journal's value, once the journal says "placed" on disk.
struct Evidence
{
    enum class Stands
    {
        Nothing,
        File,
        Folder,
        // A link or any other node: never a file the swap made.
        Other,
    };

    enum class Journal
    {
        // No journal names it: a leftover, or a file a damaged journal may name.
        Silent,
        OnItsWay,
        Placed,
    };

    Journal journal = Journal::Silent;
    // The journal stands but is damaged.
    bool journalDamaged = false;
    // The downloads record names it.
    bool downloadRecorded = false;
    Stands installed = Stands::Nothing; // C/X
    Stands backup = Stands::Nothing;    // C/_X
    // C/X and C/_X are one file: the old file's second name (the game's and
    // the updater's keep their names until their new files take them).
    bool oneFile = false;
    Stands copy = Stands::Nothing;      // C/new_X
    Stands download = Stands::Nothing;  // T/X
    Stands marked = Stands::Nothing;    // T/new_X
};

struct FilePlan
{
    enum class Backup
    {
        Untouched,
        // Gets its name back: C/_X -> C/X.
        Restore,
        // Deleted once the record is on disk.
        Delete,
        // Stays as it is until its place is free.
        Wait,
    };

    bool resume = false;
    // Resumed with its old file already set aside as C/_X: the swap does not
    // set aside what stands at C/X now, which is no file it knows.
    bool setAside = false;
    bool record = false;
    bool forget = false;
    Backup backup = Backup::Untouched;
    // Before its backup goes, C/X takes its mode: a file half swapped keeps
    // the mode of the file it replaced.
    bool modeFromBackup = false;
    // C/new_X and T/new_X go (those that are files).
    bool deleteCopies = false;
    // T/X goes too.
    bool deleteDownload = false;
    // T/new_X -> T/X.
    bool unmark = false;
    // Why the file is refused, or empty.
    const char* refusal = "";
};

// The plan for one file; the evidence has no Other at a copy's name (those
// are removed first, by the first row).
FilePlan Decide(const Evidence& evidence);
}
