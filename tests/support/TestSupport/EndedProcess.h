#pragma once

#include "os/ProcessIdentity.h"

#include <optional>
#include <string>

namespace TestSupport
{
// The identity of a run that has ended: that of a child that ran and was
// reaped, as the writer of a piece that a killed run left. Its process id
// belongs to no process, until the system gives it to another.
os::ProcessIdentity EndedRun();

// Why this machine cannot run a test that makes pid and mount namespaces
// (`unshare --pid --fork --mount-proc`); none when it can.
std::optional<std::string> NoPidNamespaces();
}
