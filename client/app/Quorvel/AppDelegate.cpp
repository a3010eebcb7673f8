#include "Quorvel/AppDelegate.h"

#include "Quorvel/MediaBindings.h"
#include "Quorvel/PlatformCompFactory.h"

#include "Selvane/Baal.h"
#include "Selvane/CRCDownloader.h"
#include "Selvane/Notifications.h"

#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/GLView.h"
#include "os/Locale.h"
#include "os/Process.h"

#include <cstdlib>
#include <fstream>
#include <memory>

namespace Quorvel
{
namespace
{
constexpr float Width = 1400;
constexpr float Height = 640;
constexpr unsigned TaiwanLocale = 1028;

bool IsFrameworkStarted()
{
    Selvane::Baal* root = Selvane::Baal::GetInstance();
    return root && root->IsStarted();
}
}

std::string ScriptKey()
{
    if (const char* file = std::getenv("VELMORA_SCRIPT_KEY_FILE"))
    {
        std::ifstream input(file);
        std::string key;
        if (std::getline(input, key) && !key.empty())
            return key;
    }
    return Selvane::StartSettings().scriptKey;
}

bool AppDelegate::applicationDidFinishLaunching()
{
    auto* director = cocos2d::Director::getInstance();
    cocos2d::GLView* view = director->getOpenGLView();
    if (!view)
    {
        view = cocos2d::GLViewImpl::create("Drovik");
        if (!view)
            return false;
        director->setOpenGLView(view);
    }
    view->setFrameSize(Width, Height);
    director->setAnimationInterval(1.0f / 60);

    // Downloaded scripts and content live in the installation's folder.
    std::string root = os::GetCurrentFolder() + "/";
    auto* files = cocos2d::FileUtils::getInstance();
    files->setDefaultResourceRootPath(root);
    files->setWritablePath(root);
    view->setDesignResolutionSize(Width, Height, cocos2d::ResolutionPolicy::SHOW_ALL);

    Selvane::StartSettings settings;
    settings.scriptKey = ScriptKey();
    settings.registerMediaBindings = &RegisterMediaBindings;
    Selvane::Baal::GetInstance()->Start(std::make_shared<PlatformCompFactory>(), settings);

    Selvane::CRCDownloader::CreateInstance();
    Selvane::CRCDownloader::RegisterLuaBinding();
    return true;
}

void AppDelegate::applicationDidEnterBackground()
{
    if (IsFrameworkStarted())
        Selvane::NotifyOnAppEnterBackground();
}

void AppDelegate::applicationWillEnterForeground()
{
    if (IsFrameworkStarted())
        Selvane::NotifyOnAppEnterForeground();
}

void AppDelegate::initGLContextAttrs()
{
    cocos2d::GLContextAttrs attributes{8, 8, 8, 8, 24, 8, 0};
    cocos2d::GLView::setGLContextAttrs(attributes);
}

cocos2d::Application::LanguageType AppDelegate::getCurrentLanguage()
{
    LanguageType language = Application::getCurrentLanguage();
    if (language == LanguageType::CHINESE && os::GetUserDefaultLCID() == TaiwanLocale)
        return static_cast<LanguageType>(2);
    return language;
}
}
