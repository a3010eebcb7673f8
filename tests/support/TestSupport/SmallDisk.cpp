/*
 * Mounts a size-limited tmpfs over a fresh temporary folder, or records in m_missing why it
 * cannot, and takes or gives back its room through one filler file.
 */
#include "TestSupport/SmallDisk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace TestSupport
{
namespace
{
// The file that takes the room; a test's own files are named otherwise.
constexpr const char* kFiller = ".filler";
}

SmallDisk::SmallDisk(std::size_t bytes) : m_point(std::make_unique<TempFolder>())
{
    if (::geteuid() != 0)
    {
        m_missing = "root, to mount a tmpfs";
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    // mode=0777 lets programs that do not run as root write there as well.
    if (::mount("tmpfs", m_point->Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    {
        m_missing = std::string("a tmpfs of its own: ") + std::strerror(errno);
        return;
    }
    // m_folder is set only after the mount succeeds, so the destructor unmounts only what was
    // mounted.
    m_folder = m_point->Path();
}

SmallDisk::~SmallDisk()
{
    // m_point is destroyed after this body, so its folder is removed only once the tmpfs is
    // detached.
    if (!m_folder.empty())
        ::umount2(m_folder.c_str(), MNT_DETACH);
}

void SmallDisk::Fill()
{
    const int fd = ::open((m_folder + "/" + kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error(std::string("cannot fill the disk: ") + std::strerror(errno));
    // Pages first, then single bytes into what room the last page has left.
    const std::string page(4096, 'x');
    // Pages go in until one no longer fits, then single bytes until none does, leaving no room at
    // all.
    for (std::size_t size : {page.size(), std::size_t{1}})
        while (::write(fd, page.data(), size) > 0)
        {}
    ::close(fd);
}

void SmallDisk::Free()
{
    ::unlink((m_folder + "/" + kFiller).c_str());
}
}
