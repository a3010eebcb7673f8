#pragma once

#include <string>
#include <vector>

namespace Patchwell
{
// Processes are matched by the full path of their executable file, its folder
// resolved and its own name not: only processes that run the installation's
// own file are ever found or ended, and a game that is a link has none.
bool IsProcessRunning(const std::string& executablePath);

// Ends every matching process with signal 9; does not wait. Returns how many were signalled.
int KillProcessesByName(const std::string& executablePath);

// Starts `path` with `arguments` after its own name, inheriting the environment
// and current folder; the signals the updater ignores or handles are back to
// their default in the program. Where the updater leads its terminal, the
// program runs in a session of its own, and outlives that terminal. The
// updater ends right after and writes no more: the lines it dropped on its
// outputs and did not count yet, the program counts before its own there.
// 0 or the errno of the failure, for the restart error.
int StartProgram(const std::string& path, const std::vector<std::string>& arguments);
}
