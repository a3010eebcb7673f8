#pragma once

#include <sys/types.h>

namespace TestSupport
{
// A process id that no process has any more: that of a child that ran and was
// reaped, as the writer of a piece that a killed run left.
pid_t EndedProcess();
}
