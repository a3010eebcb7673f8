#include "os/ProcessIdentity.h"

#include "os/Process.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace os
{
namespace
{
// The files read here are a line or a few; a longer one is no file of /proc
// that this reads.
constexpr std::size_t kMaxProcFile = 16 * 1024;

// A file of /proc, whole; none when it cannot be read.
std::optional<std::string> ReadProcFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    bool failed = false;
    while (text.size() < kMaxProcFile)
    {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        failed = got < 0;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (failed)
        return std::nullopt;
    return text;
}

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, int base = 10)
{
    Number value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    return value;
}

// The start of the process whose /proc folder is `entry`: the 22nd field of
// its "stat". The name in the 2nd may hold blanks and parentheses, so the
// fields are counted from the last ')'.
std::optional<std::uint64_t> StartOf(const std::string& entry)
{
    const auto stat = ReadProcFile(entry + "/stat");
    if (!stat)
        return std::nullopt;
    const auto close = stat->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    for (int field = 3;; ++field)
    {
        const auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(begin);
        const auto end = std::min(rest.find(' '), rest.size());
        if (field == 22)
            return ParseNumber<std::uint64_t>(rest.substr(0, end));
        rest.remove_prefix(end);
    }
}

// The shift of this process's boot clock, in clock ticks: its time
// namespace's "boottime" offset (none outside one). Every start read from
// /proc is counted on that clock, so this process takes it out and every
// reader compares starts on the system's own clock.
std::int64_t BootClockShift()
{
    static const std::int64_t shift = [] {
        const auto offsets = ReadProcFile("/proc/self/timens_offsets");
        if (!offsets)
            return std::int64_t{0};
        constexpr std::string_view kLine = "boottime";
        std::size_t at = 0;
        while (at < offsets->size())
        {
            const auto end = std::min(offsets->find('\n', at), offsets->size());
            const std::string_view line = std::string_view(*offsets).substr(at, end - at);
            at = end + 1;
            if (!line.starts_with(kLine))
                continue;
            long long seconds = 0;
            long long nanoseconds = 0;
            if (std::sscanf(std::string(line.substr(kLine.size())).c_str(), "%lld %lld", &seconds, &nanoseconds) != 2)
                return std::int64_t{0};
            const long long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
            return static_cast<std::int64_t>(seconds * ticksPerSecond + nanoseconds * ticksPerSecond / 1000000000);
        }
        return std::int64_t{0};
    }();
    return shift;
}

// The start of the process at `entry` on the system's boot clock.
std::optional<std::uint64_t> SystemStartOf(const std::string& entry)
{
    const auto start = StartOf(entry);
    if (!start)
        return std::nullopt;
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(*start) - BootClockShift());
}

std::optional<std::uint64_t> PidNamespaceOf(const std::string& entry)
{
    struct stat status = {};
    if (::stat((entry + "/ns/pid").c_str(), &status) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(status.st_ino);
}

// The process's id in the innermost of its pid namespaces: the last of its
// "NSpid" line, which names it in each namespace from the one of this /proc
// down to its own.
std::optional<pid_t> InnermostPidOf(const std::string& entry)
{
    const auto status = ReadProcFile(entry + "/status");
    if (!status)
        return std::nullopt;
    constexpr std::string_view kLine = "\nNSpid:";
    const auto line = status->find(kLine);
    if (line == std::string::npos)
        return std::nullopt;
    std::string_view ids = std::string_view(*status).substr(line + kLine.size());
    ids = ids.substr(0, ids.find('\n'));
    const auto last = ids.find_last_of(" \t");
    return ParseNumber<pid_t>(last == std::string_view::npos ? ids : ids.substr(last + 1));
}

std::optional<std::uint32_t> ReadBoot()
{
    // "fc2dca97-03af-...": the first eight hexadecimal digits.
    const auto id = ReadProcFile("/proc/sys/kernel/random/boot_id");
    if (!id || id->size() < 8)
        return std::nullopt;
    return ParseNumber<std::uint32_t>(std::string_view(*id).substr(0, 8), 16);
}

std::optional<ProcessIdentity> ReadIdentity(const std::string& entry, pid_t pid)
{
    static const std::optional<std::uint32_t> boot = ReadBoot();
    const auto start = SystemStartOf(entry);
    const auto pidNamespace = PidNamespaceOf(entry);
    if (!boot || !start || !pidNamespace)
        return std::nullopt;
    return ProcessIdentity{pid, *start, *pidNamespace, *boot};
}

// Whether a process that this one sees is the run: one of the run's pid
// namespace with the run's id there and its start. A process that started at
// the same tick but cannot be looked into may be it.
bool SeenFromHere(const ProcessIdentity& run)
{
    std::unique_ptr<DIR, int (*)(DIR*)> processes(::opendir("/proc"), &::closedir);
    if (!processes)
        return true;
    while (const dirent* entry = ::readdir(processes.get()))
    {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        const std::string folder = "/proc/" + std::string(name);
        if (SystemStartOf(folder) != run.start)
            continue;
        const auto pidNamespace = PidNamespaceOf(folder);
        if (!pidNamespace)
            return true;
        if (*pidNamespace == run.pidNamespace && InnermostPidOf(folder) == run.pid)
            return true;
    }
    return false;
}
}

namespace
{
// Between the parts of an identity's text.
constexpr char kPart = '_';

bool AllOf(std::string_view text, std::string_view digits)
{
    return !text.empty() && text.find_first_not_of(digits) == std::string_view::npos;
}

// A number of `base` 10 or 16 that is all of `text`, in the digits
// IdentityText writes.
template <typename Number>
bool ReadNumber(std::string_view text, int base, Number& value)
{
    if (!AllOf(text, base == 10 ? "0123456789" : "0123456789abcdef"))
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}
}

std::string IdentityText(const ProcessIdentity& run)
{
    char text[80];
    std::snprintf(text, sizeof text, "%lld%c%llx%c%llx%c%08x", static_cast<long long>(run.pid), kPart,
        static_cast<unsigned long long>(run.start), kPart, static_cast<unsigned long long>(run.pidNamespace), kPart,
        static_cast<unsigned>(run.boot));
    return text;
}

std::optional<ProcessIdentity> ReadIdentityText(std::string_view text)
{
    std::string_view parts[4];
    for (auto& part : parts)
    {
        const auto end = text.find(kPart);
        part = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (part.empty())
            return std::nullopt;
    }
    ProcessIdentity run;
    if (!text.empty() || parts[3].size() != 8 || !ReadNumber(parts[0], 10, run.pid) || run.pid <= 0 ||
        !ReadNumber(parts[1], 16, run.start) || !ReadNumber(parts[2], 16, run.pidNamespace) ||
        !ReadNumber(parts[3], 16, run.boot))
        return std::nullopt;
    return run;
}

std::optional<ProcessIdentity> ThisProcessIdentity()
{
    static const std::optional<ProcessIdentity> self = ReadIdentity("/proc/self", ::getpid());
    if (!self || self->pid == ::getpid())
        return self;
    // A child that fork() made without a program of its own is another run.
    return ReadIdentity("/proc/self", ::getpid());
}

std::optional<std::chrono::steady_clock::time_point> ThisProcessStartedAt()
{
    // Both read on this process's own boot clock, time namespace and all.
    const auto start = StartOf("/proc/self");
    timespec boot = {};
    if (!start || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return std::nullopt;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0)
        return std::nullopt;
    using std::chrono::nanoseconds;
    const nanoseconds sinceBoot = std::chrono::seconds(boot.tv_sec) + nanoseconds(boot.tv_nsec);
    const nanoseconds startedAfterBoot(static_cast<std::int64_t>(*start) * 1000000000 / ticksPerSecond);
    const auto now = std::chrono::steady_clock::now();
    return sinceBoot > startedAfterBoot ? now - (sinceBoot - startedAfterBoot) : now;
}

std::optional<ProcessIdentity> ProcessIdentityOf(pid_t process)
{
    if (process <= 0)
        return std::nullopt;
    return ReadIdentity("/proc/" + std::to_string(process), process);
}

bool RunEnded(const ProcessIdentity& run)
{
    const auto self = ThisProcessIdentity();
    if (!self)
        return false;
    // Its writer could not tell its start, namespace or boot: only a process
    // of that id gone shows it ended.
    if (run.Unknown())
        return run.pid > 0 && !ProcessMayRun(run.pid);
    if (run.boot != self->boot)
        return true;
    if (run.pid <= 0)
        return true;
    if (run.pidNamespace != self->pidNamespace)
        return !SeenFromHere(run);
    if (const auto start = SystemStartOf("/proc/" + std::to_string(run.pid)))
        return *start != run.start;
    // No process of that id, or one this process may not look into (a /proc
    // that hides other users' processes), which may be the run.
    return !ProcessMayRun(run.pid);
}
}
