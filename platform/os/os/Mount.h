#pragma once

#include <cstdint>
#include <optional>

namespace os
{
// The mount the open file or folder `fd` is on: its mount id where the
// system tells it (a bind mount of a folder of the same file system has that
// file system's device number, but a mount id of its own), else its device
// number. None when it cannot be looked at.
std::optional<std::uint64_t> MountOf(int fd);

// False where the file system that holds `fd` numbers its files as it reads
// them in (FAT, exFAT, and any through FUSE, exFAT among them): a folder met
// again after the system let go of it may show another inode number, so the
// number tells nothing there. True elsewhere, and where it cannot be told.
bool KeepsInodeNumbers(int fd);
}
