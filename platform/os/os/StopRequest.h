#pragma once

#include <initializer_list>

// A stop asked of the program by a signal (Ctrl-C's SIGINT, SIGTERM, a
// terminal's hang-up): the handler only notes it, and the work reads the note
// at each of its steps, so that a stop ends the run at its next step, with
// what the run leaves in order, rather than wherever the signal lands.
namespace os
{
// From now on each of `signals` is noted rather than ending the process.
void CatchStopSignals(std::initializer_list<int> signals);

// Gives each of `signals` its default again: from now on it ends the process
// at once. One noted before stays noted.
void ReleaseStopSignals(std::initializer_list<int> signals);

// Whether a caught signal came. Any thread.
bool StopRequested();
}
