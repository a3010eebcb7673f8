/*
 * Makes a file unremovable or a folder unwritable, choosing the route by effective user: root sets
 * the immutable flag through ioctl, while others lose write permission on the folder. Each
 * constructor records which route took effect, so its destructor undoes only that.
 */
#include "TestSupport/UnremovableFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace TestSupport
{
namespace
{
bool SetImmutable(const std::filesystem::path& file, bool immutable)
{
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor == -1)
        return false;
    int flags = 0;
    // The current flags are read first so that only the immutable bit changes and every other flag
    // stays as it was; a failed open or ioctl returns false.
    bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    if (done)
    {
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(descriptor);
    return done;
}
}

UnremovableFile::UnremovableFile(std::filesystem::path file) : m_file(std::move(file))
{
    if (::geteuid() == 0)
        m_immutable = SetImmutable(m_file, true);
    else
        m_readOnlyFolder.emplace(m_file.parent_path());
}

UnremovableFile::~UnremovableFile()
{
    if (m_immutable)
        SetImmutable(m_file, false);
}

UnwritableFolder::UnwritableFolder(std::filesystem::path folder) : m_folder(std::move(folder))
{
    if (::geteuid() == 0)
    {
        m_immutable = SetImmutable(m_folder, true);
        return;
    }
    struct stat status = {};
    if (::stat(m_folder.c_str(), &status) == 0 && ::chmod(m_folder.c_str(), S_IRUSR | S_IXUSR) == 0)
    {
        // Only the permission bits are kept, and only once chmod has succeeded, so the destructor
        // restores exactly what was changed.
        m_mode = status.st_mode & 07777;
        m_readOnly = true;
    }
}

UnwritableFolder::~UnwritableFolder()
{
    if (m_immutable)
        SetImmutable(m_folder, false);
    if (m_readOnly)
        ::chmod(m_folder.c_str(), m_mode);
}
}
