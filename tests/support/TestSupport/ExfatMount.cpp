#include "TestSupport/ExfatMount.h"

#include "TestSupport/ProgramRun.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/statfs.h>
#include <unistd.h>

namespace TestSupport
{
namespace fs = std::filesystem;

namespace
{
// A FUSE mount's file system type, as statfs gives it.
constexpr long kFuseMagic = 0x65735546;
// ... and tmpfs's.
constexpr long kTmpfsMagic = 0x01021994;
// Room for the updater's program a few times over (a sanitized build is
// large), in a file that takes only what is written.
constexpr off_t kImageSize = 256ll << 20;
// Clusters as Windows formats a drive of 32 GB or more, where users install.
// The 4 KB that an image this small would get make exfat-fuse walk thousands
// of allocation table entries, one read each, for every file of megabytes it
// writes or deletes: a tenth of the suite's time.
constexpr const char* kClusterSize = "128K";

// Where the image is made: in memory (/dev/shm) when that has room for all
// of it a few times over (the exFAT suites may run side by side). An image
// in a file on disk has the loop device pass each of the updater's flushes
// on to the disk as a flush of that file, and the gigabytes a suite writes
// through it reach the disk in the end.
std::string ImageParent()
{
    struct statfs shm
    {};
    if (::statfs("/dev/shm", &shm) == 0 && shm.f_type == kTmpfsMagic &&
        static_cast<unsigned long long>(shm.f_bavail) * static_cast<unsigned long long>(shm.f_bsize) >=
            4 * static_cast<unsigned long long>(kImageSize) &&
        ::access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return fs::temp_directory_path().string();
}

// The tool's path on the search path or in the administrator's folders, or "".
std::string FindTool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(std::string(path ? path : "") + ":/usr/sbin:/sbin");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0)
            return folder + "/" + name;
    return {};
}
}

ExfatMount::ExfatMount() : m_imageFolder(ImageParent())
{
    m_losetup = FindTool("losetup");
    m_mkfs = FindTool("mkfs.exfat");
    m_mount = FindTool("mount.exfat-fuse");
    m_umount = FindTool("umount");
    const std::pair<bool, const char*> needs[] = {
        {::geteuid() == 0, "root"},
        {fs::exists("/dev/fuse"), "/dev/fuse"},
        {fs::exists("/dev/loop-control"), "/dev/loop-control"},
        {!m_losetup.empty() && !m_umount.empty(), "losetup and umount"},
        {!m_mkfs.empty(), "mkfs.exfat (Debian's exfatprogs)"},
        {!m_mount.empty(), "mount.exfat-fuse (Debian's exfat-fuse)"},
    };
    for (const auto& [there, what] : needs)
        if (!there)
            m_missing += (m_missing.empty() ? "" : ", ") + std::string(what);
    if (!m_missing.empty())
        return;

    const std::string image = m_imageFolder / "exfat.img";
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool sized = fd >= 0 && ::ftruncate(fd, kImageSize) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!sized)
    {
        m_failure = "cannot make " + image;
        return;
    }
    m_mountPoint = m_work / "mounted";
    fs::create_directory(m_mountPoint);
    std::string device;
    // A loop device, as mount.exfat-fuse needs a block device.
    if (!Run(m_mkfs, {"-c", kClusterSize, image}) || !Run(m_losetup, {"-f", "--show", image}, &device))
        return;
    m_device = device.substr(0, device.find('\n'));
    if (!Run(m_mount, {m_device, m_mountPoint}))
    {
        Undo();
        return;
    }
    m_mounted = true;
    struct statfs mounted
    {};
    if (::statfs(m_mountPoint.c_str(), &mounted) != 0 || mounted.f_type != kFuseMagic)
    {
        m_failure = m_mount + " ended with 0, but " + m_mountPoint + " is no FUSE mount";
        Undo();
        return;
    }
    m_folder = m_mountPoint;
}

ExfatMount::~ExfatMount()
{
    Undo();
}

bool ExfatMount::Run(const std::string& tool, const std::vector<std::string>& arguments, std::string* output)
{
    TestSupport::ProgramCommand command;
    command.program = tool;
    command.arguments = arguments;
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    if (output)
        *output = run.output;
    if (run.exitCode == 0)
        return true;
    std::string line = tool;
    for (const auto& argument : arguments)
        line += " " + argument;
    if (m_failure.empty())
        m_failure = line +
                    (run.timedOut ? ": no end within " +
                                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(command.limit).count()) + " s"
                                  : ": failed") +
                    "\n" + run.output;
    return false;
}

void ExfatMount::Undo()
{
    m_folder.clear();
    // Unmounted at once if nothing holds it, else as soon as nothing does:
    // either way the folder leaves the tree now.
    if (m_mounted && !Run(m_umount, {m_mountPoint}))
        Run(m_umount, {"-l", m_mountPoint});
    m_mounted = false;
    // A device still held by the FUSE process is detached as it lets go.
    if (!m_device.empty())
        Run(m_losetup, {"-d", m_device});
    m_device.clear();
}
}
