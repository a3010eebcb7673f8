#include "os/Mount.h"

// The kernel's statx, whose mount id the C library's struct does not name
// yet: this file alone takes the kernel's header.
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace os
{
std::optional<std::uint64_t> MountOf(int fd)
{
    struct statx status = {};
    if (::syscall(SYS_statx, fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &status) != 0)
        return std::nullopt;
    if (status.stx_mask & STATX_MNT_ID)
        return status.stx_mnt_id;
    return (static_cast<std::uint64_t>(status.stx_dev_major) << 32) | status.stx_dev_minor;
}

bool KeepsInodeNumbers(int fd)
{
    struct statfs system = {};
    if (::fstatfs(fd, &system) != 0)
        return true;
    const auto type = static_cast<unsigned long>(system.f_type);
    return type != FUSE_SUPER_MAGIC && type != EXFAT_SUPER_MAGIC && type != MSDOS_SUPER_MAGIC;
}
}
