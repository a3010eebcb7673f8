#include "Quorvel/AppDelegate.h"

#include "Quorvel/CompTable.h"
#include "Quorvel/MediaBindings.h"
#include "Quorvel/PlatformCompFactory.h"

#include "Drovik/Reelvo.h"
#include "Selvane/Baal.h"
#include "Selvane/CRCDownloader.h"
#include "Selvane/CoreStrategy.h"
#include "Selvane/Notifications.h"

#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/GLView.h"
#include "cocos2d/lua/LuaEngine.h"
#include "os/DebugOutput.h"
#include "os/EnvironmentSetting.h"
#include "os/Locale.h"
#include "os/Process.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

namespace Quorvel
{
namespace
{
constexpr float Width = 1400;
constexpr float Height = 640;
constexpr unsigned TaiwanLocale = 1028;

bool entryScriptFailed = false;

// The component the entry scripts wait for (0: none yet, or none left): set
// on the main thread, read by the start's voice on its own.
std::atomic<int> awaitedComponent{0};

// The component whose readiness test or initialisation runs (0: none), and
// since when: one that has not returned for a while holds the start itself
// (a stalled disk) and is named; any other is asked only for a moment, and
// the one the others wait on is named.
struct AskedComponent
{
    int id = 0;
    std::chrono::steady_clock::time_point since;
};
std::mutex askedMutex;
AskedComponent askedComponent;
constexpr auto kHeldCall = std::chrono::seconds(1);

void Asking(int id)
{
    std::lock_guard lock(askedMutex);
    askedComponent = {id, std::chrono::steady_clock::now()};
}

// What the start's voice says while the entry scripts wait, with the seconds
// since `since`.
std::string Awaited(const std::string& folder, std::chrono::steady_clock::time_point since)
{
    int id = awaitedComponent.load();
    {
        std::lock_guard lock(askedMutex);
        if (askedComponent.id != 0 && std::chrono::steady_clock::now() - askedComponent.since >= kHeldCall)
            id = askedComponent.id;
    }
    const CompRow* row = FindCompRow(id);
    const std::string what = id == 0
                                 ? "starting the engine in " + folder
                                 : "starting in " + folder + ": waiting for the component " +
                                       (row && *row->className ? row->className : std::to_string(id)) + " to be ready";
    return what + " (" +
           std::to_string(
               std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since).count()) +
           " s)";
}

void OnEntryScriptFailed(Selvane::ScriptOutcome outcome)
{
    // A failing script has been named by the engine's error line already.
    if (outcome == Selvane::ScriptOutcome::NotFound)
        os::OutputDebugString(std::string("game: the entry script ") + Selvane::CoreStrategy::MainScript +
                              " is missing in " + os::GetCurrentFolder() + ": nothing to run\n");
    entryScriptFailed = true;
    cocos2d::Director::getInstance()->end();
}

bool IsFrameworkStarted()
{
    Selvane::Baal* root = Selvane::Baal::GetInstance();
    return root && root->IsStarted();
}
}

bool EntryScriptFailed()
{
    return entryScriptFailed;
}

std::string ScriptKey()
{
    constexpr const char* kVariable = "VELMORA_SCRIPT_KEY_FILE";
    constexpr const char* kInstead = "the built-in key is used instead";
    const char* file = std::getenv(kVariable);
    if (!file || !*file)
        return Selvane::StartSettings().scriptKey;
    errno = 0;
    std::ifstream input(file);
    const int openError = errno;
    std::string key;
    if (!input)
        os::WarnAboutSetting(kVariable, file,
            std::string("cannot be read (") + (openError ? std::strerror(openError) : "unreadable") + ")", kInstead);
    else if (!std::getline(input, key) || key.empty())
        os::WarnAboutSetting(kVariable, file, "holds no key on its first line", kInstead);
    else
        return key;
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
    settings.onEntryScriptFailed = &OnEntryScriptFailed;
    if (m_startVoice)
    {
        m_startVoice->Report([folder = os::GetCurrentFolder(), since = std::chrono::steady_clock::now()] {
            return Awaited(folder, since);
        });
        settings.onComponentAwaited = [](int id) { awaitedComponent = id; };
        settings.onComponentAsked = &Asking;
        // From then on the scripts speak.
        settings.onEntryScriptsStart = [voice = m_startVoice] { voice->Stop(); };
    }
    Selvane::Baal::GetInstance()->Start(std::make_shared<PlatformCompFactory>(), settings);

    // The plug-in game host lives from here to the end of the process.
    Drovik::Reelvo::GetReelvo();
    Drovik::Reelvo::RegisterLuaBindings(cocos2d::LuaEngine::getInstance()->getLuaStack()->getLuaState());
    Selvane::CRCDownloader::CreateInstance();
    Selvane::CRCDownloader::RegisterLuaBinding();
    return true;
}

void AppDelegate::applicationDidEnterBackground()
{
    if (IsFrameworkStarted())
        Selvane::NotifyOnAppEnterBackground();
    // A running plug-in game pauses even before the framework has started.
    Drovik::Reelvo::GetReelvo()->OnApplicationPause(true);
}

void AppDelegate::applicationWillEnterForeground()
{
    if (IsFrameworkStarted())
        Selvane::NotifyOnAppEnterForeground();
    Drovik::Reelvo::GetReelvo()->OnApplicationPause(false);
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
