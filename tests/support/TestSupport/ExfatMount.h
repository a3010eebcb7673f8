#pragma once

#include "TestSupport/TempFolder.h"

#include <string>
#include <vector>

namespace TestSupport
{
// A real exFAT for the life of the object: made in a sparse image file (with
// the clusters of a drive of 32 GB or more), attached to a loop device and
// mounted through FUSE as Debian's exfat-fuse mounts it (it ignores case,
// keeps no hard links or modes, and refuses rename's "do not replace" flag).
// The image is kept in memory (/dev/shm) where there is room for all of it,
// else in the temporary folder. The destructor unmounts and detaches it,
// whatever the test did.
//
// Made only where this process may: as root, with /dev/fuse and
// /dev/loop-control, and with losetup and umount, mkfs.exfat (exfatprogs)
// and mount.exfat-fuse (exfat-fuse). A test program killed before the
// destructor leaves it mounted: `umount` and `losetup -d` end it by hand,
// and the image's folder (velmora-test-*) is removed by hand too.
class ExfatMount
{
public:
    ExfatMount();
    ~ExfatMount();
    ExfatMount(const ExfatMount&) = delete;
    ExfatMount& operator=(const ExfatMount&) = delete;

    // The mounted folder; empty when there is none.
    const std::string& Folder() const { return m_folder; }
    // What this process lacks to mount one; empty when it has it all.
    const std::string& Missing() const { return m_missing; }
    // Why mounting failed although nothing was missing; empty when it did not.
    const std::string& Failure() const { return m_failure; }

private:
    // Runs a tool to its end, for 30 s at most: true when it ended with 0,
    // else false with the reason in m_failure.
    bool Run(const std::string& tool, const std::vector<std::string>& arguments, std::string* output = nullptr);
    void Undo();

    TestSupport::TempFolder m_work;
    TestSupport::TempFolder m_imageFolder;
    std::string m_missing;
    std::string m_failure;
    std::string m_losetup;
    std::string m_mkfs;
    std::string m_mount;
    std::string m_umount;
    std::string m_device;
    std::string m_mountPoint;
    bool m_mounted = false;
    std::string m_folder;
};
}
