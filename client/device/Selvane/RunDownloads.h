#pragma once

#include <functional>
#include <memory>

namespace Selvane
{
// The downloads components start on the engine's downloaders belong to the
// run, as the scripts' file tasks do. A component that a script still holds
// outlives the framework into the process's exit, where nothing more is
// destroyed: its transfers would go on to the last moment and leave their
// partial files. So the end of the run ends every download still going
// (EndAll), whoever holds its component; a downloader ended removes its
// partial files. Main thread.
class RunDownloads
{
public:
    // Held by the owner for as long as `end` may be called: EndAll calls it
    // once, unless the registration was dropped first. `end` lets go of the
    // owner's downloaders.
    using Registration = std::shared_ptr<void>;
    static Registration Register(std::function<void()> end);

    // The end of the run: ends the downloads of every owner registered.
    static void EndAll();
};
}
