#pragma once

namespace Orrin::Detail
{
// Installs the process-wide fault report (once) and gives the calling thread
// an alternate signal stack, so that even a stack overflow can be reported.
// A fault writes its crash report with the call stack to the trace and then
// ends the process through the signal's previous disposition.
void PrepareFaultReports();
}
