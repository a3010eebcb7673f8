#include "cocos2d/Utils.h"

#include "cocos2d/Director.h"
#include "cocos2d/EventDispatcher.h"
#include "cocos2d/EventListener.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/Log.h"
#include "cocos2d/RenderTexture.h"
#include "cocos2d/Scene.h"
#include "os/SafePath.h"

#include <cerrno>
#include <memory>
#include <optional>

namespace cocos2d::utils
{
namespace
{
constexpr const char* CapturePlace = "cocos2d::utils::captureScreen";
}

void captureScreen(const std::function<void(bool, const std::string&)>& afterCaptured, const std::string& filename)
{
    // The name a script gives stays inside the writable folder: a full path
    // counts only when it lies there, and a name that leads out writes
    // nothing and is reported as not written. The picture is written a frame
    // later as the engine writes every file: its folder is reached again
    // from the writable folder without following links, so one swapped for
    // a link meanwhile gets nothing.
    auto* files = FileUtils::getInstance();
    const std::string writable = files->getWritablePath();
    const std::string relative =
        !writable.empty() && filename.starts_with(writable) ? filename.substr(writable.size()) : filename;
    std::optional<std::string> confined;
    if (auto checked = os::CheckRelativeName(relative, os::NameSource::Local);
        checked && !checked->ends_with('/') && os::ResolvesInside(writable, *checked))
        confined = writable + *checked;
    else
        logRefusal(CapturePlace,
            "refused \"" + os::PrintableName(filename) + "\": not a path below the writable folder " + writable);
    const std::string path = confined.value_or(filename);
    auto* dispatcher = Director::getInstance()->getEventDispatcher();
    // The listener takes itself away after the one frame it waits for.
    auto self = std::make_shared<EventListenerCustom*>(nullptr);
    const bool allowed = confined.has_value();
    *self = dispatcher->addCustomEventListener(
        Director::EVENT_AFTER_DRAW, [afterCaptured, path, allowed, self](EventCustom*) {
            Director* director = Director::getInstance();
            director->getEventDispatcher()->removeEventListener(*self);
            Scene* scene = director->getRunningScene();
            Size size = director->getWinSize();
            if (scene && (size.width <= 0 || size.height <= 0))
                size = scene->getContentSize();
            bool saved = false;
            if (auto* picture = scene && allowed ? RenderTexture::create(static_cast<int>(size.width),
                                                       static_cast<int>(size.height), Texture2D::PixelFormat::RGBA8888)
                                                 : nullptr)
            {
                picture->beginWithClear(0, 0, 0, 1);
                picture->drawNode(scene);
                picture->end();
                saved = picture->saveToFile(path, false);
                if (!saved)
                {
                    const int error = errno;
                    logRefusal(
                        CapturePlace, "cannot write \"" + os::PrintableName(path) + "\": " + os::WhyNotReached(error));
                }
            }
            if (afterCaptured)
                afterCaptured(saved, path);
        });
}
}
