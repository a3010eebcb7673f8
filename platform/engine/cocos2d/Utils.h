#pragma once

#include <functional>
#include <string>

namespace cocos2d::utils
{
// Captures what the screen shows once the next frame is drawn and writes it
// to the file, as PNG or JPEG by its extension (see Image::saveToFile): the
// name is taken inside the writable folder (a full path only when it lies
// there); a name that leads out of it writes nothing. The file is written as
// FileUtils::writeDataToFile writes, through no link below the writable
// folder. A refused name or a failed write is told through logRefusal. The
// callback gets whether the file was written and its full path (the name as
// given when it was refused). Nothing is drawn on
// this platform, so the running scene is drawn into a render texture of the
// view's design size (sprites only, see RenderTexture) over black.
void captureScreen(const std::function<void(bool, const std::string&)>& afterCaptured, const std::string& filename);
}
