#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// One run of a program, told apart from every other run on this machine. A
// process id alone does not tell it: the id goes to another process once the
// run ends (at once after a reboot), and in a pid namespace (a sandboxed
// desktop program, a container) every run may get the same small one. With
// the moment the process started, its pid namespace and the boot it runs in,
// no two runs share an identity.
namespace os
{
struct ProcessIdentity
{
    // As the process's own pid namespace numbers it.
    pid_t pid = 0;
    // Clock ticks from the boot to the process's start, as the system's own
    // time namespace counts them: a run in a time namespace (`unshare -T`)
    // sees its boot clock shifted, and takes the shift out.
    std::uint64_t start = 0;
    // The inode of its pid namespace.
    std::uint64_t pidNamespace = 0;
    // The first 32 bits of the boot id.
    std::uint32_t boot = 0;

    bool operator==(const ProcessIdentity&) const = default;

    // True for the identity of a writer that could not read its own (no
    // /proc): only its process id is known.
    bool Unknown() const { return start == 0 && pidNamespace == 0 && boot == 0; }
};

// The identity as text, the one form in names and records:
// "<pid>_<start>_<namespace>_<boot>", the last three in lower-case
// hexadecimal, the boot in 8 digits.
std::string IdentityText(const ProcessIdentity& run);

// The identity that `text` is in that form, all of it; none otherwise.
std::optional<ProcessIdentity> ReadIdentityText(std::string_view text);

// This process's, read once; none where /proc cannot tell it.
std::optional<ProcessIdentity> ThisProcessIdentity();

// When this process started, on the steady clock, to a clock tick (1/100 s):
// what a program measures "since its start" from. None where /proc cannot tell.
std::optional<std::chrono::steady_clock::time_point> ThisProcessStartedAt();

// That of the process `process` of this process's pid namespace (a child
// that ended and is not reaped yet still has one); none when there is no such
// process or it cannot be looked into.
std::optional<ProcessIdentity> ProcessIdentityOf(pid_t process);

// True when the run has ended: it ran before this boot, or its id now names
// another process or none. A run of another pid namespace is looked for among
// the processes this one sees, which hold every run of the namespaces below
// its own; a namespace beside or above this one cannot be looked into, and a
// run there is taken for ended: two runs, one in a sandbox and one not (or in
// two sandboxes), are not told apart while both are running. A writer's
// Unknown() identity has ended only once no process holds its id: its start
// and boot cannot be compared. False whenever this process cannot tell (its
// own identity unknown, a process it may not look into).
bool RunEnded(const ProcessIdentity& run);
}
