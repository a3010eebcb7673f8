#pragma once

namespace os
{
// True while a debugger (a tracer) is attached to this process.
bool IsDebuggerPresent();
}
