#pragma once

#include "Patchwell/FileOperations.h"

#include <functional>
#include <string>

namespace Patchwell
{
// The running updater's old file on a file system through FUSE (exFAT as
// Linux mounts it): a file replaced or deleted while a process holds it
// open is kept there under a hidden name of FUSE's own (".fuse_hidden" and
// 16 hexadecimal digits) until the last process that holds it ends, and the
// running updater holds its own old file until it exits. A power cut before
// then (or the file system's own process ended) leaves that copy, megabytes
// of it, for good. So the swap notes the sum of the running updater's bytes
// in the download folder before it replaces them there, the run removes the
// note at its end (the system lets the file go as the process ends), and a
// start that finds a note left deletes each file of FUSE's hidden form in
// the installation's top folder, where the updater's file lies, that holds
// exactly those bytes, then the note. Nothing else is ever touched: no
// hidden name below the top folder, none of another form, none holding
// other bytes.
class OldUpdaterFile
{
public:
    OldUpdaterFile(FileOperations& operations, std::string installFolder, const std::string& downloadFolder);

    // Before the swap replaces the running updater's file at `path`: the sum
    // of its bytes (those this process runs) is noted, on disk with its name,
    // where `path` lies on a file system through FUSE. 0, or the system's
    // reason it could not be (the swap goes on: only a power cut before the
    // run's end would leave the old file then).
    int Note(const std::string& path);
    // At a start, before anything else is swapped: deletes what the note of
    // a run that ended before its end names, saying so in a line each; the
    // note goes once nothing of it is left to delete.
    void ClearLeft(const std::function<void(const std::string&)>& say);
    // At the end of a run: the note goes, if it stands.
    void Forget();

private:
    FileOperations& m_operations;
    std::string m_installFolder;
    std::string m_notePath;
};
}
