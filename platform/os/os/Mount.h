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
}
