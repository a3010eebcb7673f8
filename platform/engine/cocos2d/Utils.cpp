#include "cocos2d/Utils.h"

#include "cocos2d/Director.h"
#include "cocos2d/EventDispatcher.h"
#include "cocos2d/EventListener.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/RenderTexture.h"
#include "cocos2d/Scene.h"

#include <memory>

namespace cocos2d::utils
{
void captureScreen(const std::function<void(bool, const std::string&)>& afterCaptured, const std::string& filename)
{
    auto* files = FileUtils::getInstance();
    const std::string path = files->isAbsolutePath(filename) ? filename : files->getWritablePath() + filename;
    auto* dispatcher = Director::getInstance()->getEventDispatcher();
    // The listener takes itself away after the one frame it waits for.
    auto self = std::make_shared<EventListenerCustom*>(nullptr);
    *self = dispatcher->addCustomEventListener(Director::EVENT_AFTER_DRAW, [afterCaptured, path, self](EventCustom*) {
        Director* director = Director::getInstance();
        director->getEventDispatcher()->removeEventListener(*self);
        Scene* scene = director->getRunningScene();
        Size size = director->getWinSize();
        if (scene && (size.width <= 0 || size.height <= 0))
            size = scene->getContentSize();
        bool saved = false;
        if (auto* picture = scene ? RenderTexture::create(static_cast<int>(size.width), static_cast<int>(size.height),
                                        Texture2D::PixelFormat::RGBA8888)
                                  : nullptr)
        {
            picture->beginWithClear(0, 0, 0, 1);
            picture->drawNode(scene);
            picture->end();
            saved = picture->saveToFile(path, false);
        }
        if (afterCaptured)
            afterCaptured(saved, path);
    });
}
}
