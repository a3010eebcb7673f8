#pragma once

#include <initializer_list>

// A stop asked of the program by a signal (Ctrl-C's SIGINT, SIGTERM, a
// terminal's hang-up): the handler only notes it, and the work reads the note
// at each of its steps, so that a stop ends the run at its next step, with
// what the run leaves in order, rather than wherever the signal lands.
//
// A signal the program was started with ignored stays ignored: whoever
// started it asked that this signal not end it (`nohup` ignores the
// hang-up, a shell ignores Ctrl-C in a job it starts in the background).
namespace os
{
// From now on each of `signals` is noted rather than ending the process,
// but one the program was started with ignored, which stays so.
void CatchStopSignals(std::initializer_list<int> signals);

// Gives each of `signals` back what the program was started with: the
// default, from now on ending the process at once, or ignored. One noted
// before stays noted.
void ReleaseStopSignals(std::initializer_list<int> signals);

// Whether a caught signal came. Any thread.
bool StopRequested();

// A descriptor that turns readable once a caught signal came, and stays so:
// a wait that polls it beside what it waits on ends at the stop. -1 before
// the first CatchStopSignals.
int StopNotice();

// Whether the program was started with `signal` ignored, as the first
// CatchStopSignals found it (SIGINT, SIGTERM and SIGHUP are looked at then,
// caught or not); false before it.
bool StartedIgnoring(int signal);
}
