#pragma once

#include "TestSupport/TempFolder.h"

#include <cstddef>
#include <memory>
#include <string>

namespace TestSupport
{
// A file system of its own for the life of the object (a tmpfs of `bytes`),
// that a test fills to its last byte and frees again: a disk that is full
// for a moment, where a write takes what room there is and is cut short
// there (ENOSPC). Made only where this process may mount one (as root); the
// destructor unmounts it, whatever the test did. Its programs see it too, in
// the test's own mount namespace: a test program killed before the
// destructor leaves it mounted, and `umount` ends it by hand.
class SmallDisk
{
public:
    explicit SmallDisk(std::size_t bytes = 1 << 20);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // The mounted folder; empty when there is none, and then why in Missing().
    const std::string& Folder() const { return m_folder; }
    const std::string& Missing() const { return m_missing; }
    std::string operator/(const std::string& relative) const { return m_folder + "/" + relative; }

    // Takes the room that is left, to the last byte, with a file of its own.
    void Fill();
    // Gives that room back.
    void Free();

private:
    std::unique_ptr<TempFolder> m_point;
    std::string m_folder;
    std::string m_missing;
};
}
