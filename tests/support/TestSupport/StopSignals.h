#pragma once

#include <csignal>

namespace TestSupport
{
// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it
// starts afterwards: a server program calls it before its servers start, so
// that only its own wait for the returned set receives them.
sigset_t BlockStopSignals();
}
