#pragma once

#include <functional>
#include <string>

namespace Selvane
{
// The player picks a picture from disk: a file dialog, a check that the file
// really is a PNG or JPEG of a usable size, then the picture editor or a plain
// down-scaling. Main thread only; results come back on the main thread.
using PickCallback = std::function<void(bool success, const std::string& path)>;
using GalleryCallback = std::function<void(bool success, const std::string& path, int width, int height)>;

// Pick, check and crop in the editor: (true, the written picture) after a
// confirm; (false, "") when nothing usable was chosen. A cancelled editor calls
// no callback, only cancelled when one is given.
void PickAndClipImageWin32(PickCallback callback, std::function<void()> cancelled = {});
// Pick and check: the file itself with its size when both sides are below 512,
// otherwise a copy scaled to fit 512 x 512; (false, "", 0, 0) when nothing
// usable was chosen.
void PickImageFromGalleryWin32(GalleryCallback callback);
}
