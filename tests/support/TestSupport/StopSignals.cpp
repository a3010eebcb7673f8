/*
 * Blocks SIGINT and SIGTERM in the calling thread and returns exactly that set for a later wait.
 */
#include "TestSupport/StopSignals.h"

#include <pthread.h>

namespace TestSupport
{
sigset_t BlockStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
}
}
