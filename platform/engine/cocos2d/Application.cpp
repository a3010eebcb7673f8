/*
 * Runs the headless application's main loop and owns its process-wide pieces: the single instance
 * pointer, the signal flags, the environment settings and the locale mapping. run launches the
 * delegate and installs signal handlers that only set flags. Each frame, it turns pending flags
 * into background or foreground calls queued on the scheduler, runs one director frame and, when
 * paced, sleeps to the animation interval. The loop stops on window close, an exhausted frame
 * budget or an end request. Unless the request already ended the director, the director is ended
 * with one more frame.
 */
#include "cocos2d/Application.h"

#include "cocos2d/Director.h"
#include "cocos2d/GLView.h"
#include "cocos2d/Scheduler.h"

#include "os/EnvironmentSetting.h"
#include "os/Locale.h"

#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

namespace cocos2d
{
namespace
{
Application* sharedApplication = nullptr;

// Handlers only write these volatile sig_atomic_t flags; the loop reads and clears them between
// frames.
volatile std::sig_atomic_t backgroundSignal = 0;
volatile std::sig_atomic_t foregroundSignal = 0;

extern "C" void OnBackgroundSignal(int)
{
    backgroundSignal = 1;
}

extern "C" void OnForegroundSignal(int)
{
    foregroundSignal = 1;
}

// The signal handlers are installed for the life of the loop only.
class SignalHooks
{
public:
    SignalHooks()
    {
        // The previous handlers are kept so the destructor can put them back.
        m_background = std::signal(SIGUSR1, OnBackgroundSignal);
        m_foreground = std::signal(SIGUSR2, OnForegroundSignal);
    }
    ~SignalHooks()
    {
        std::signal(SIGUSR1, m_background);
        std::signal(SIGUSR2, m_foreground);
    }

private:
    void (*m_background)(int);
    void (*m_foreground)(int);
};

bool IsWholeNumber(const std::string& text)
{
    // Up to 18 digits: a count that overflows nothing and outlasts any run.
    return !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string::npos;
}

std::optional<unsigned long long> FrameBudget()
{
    const auto value = os::EnvironmentSetting(
        "VELMORA_ENGINE_FRAMES", {IsWholeNumber, "a whole number of frames", "the frames are not counted"});
    if (!value)
        return std::nullopt;
    // At most 18 digits always fit in unsigned long long, so std::stoull cannot throw here.
    return std::stoull(*value);
}

bool Unpaced()
{
    const auto value = os::EnvironmentSetting("VELMORA_ENGINE_UNPACED",
        {[](const std::string& text) { return text == "0" || text == "1"; }, "0 or 1", "frames are paced"});
    // Unset or "0" both leave frames paced.
    return value == "1";
}
}

Application::Application()
{
    // The most recently constructed application becomes the instance. A destructor clears it only
    // if it still points at itself.
    sharedApplication = this;
}

Application::~Application()
{
    if (sharedApplication == this)
        sharedApplication = nullptr;
}

Application* Application::getInstance()
{
    return sharedApplication;
}

Application::LanguageType Application::getCurrentLanguage()
{
    static const std::map<std::string, LanguageType> languages{{"en", LanguageType::ENGLISH},
        {"zh", LanguageType::CHINESE}, {"fr", LanguageType::FRENCH}, {"it", LanguageType::ITALIAN},
        {"de", LanguageType::GERMAN}, {"es", LanguageType::SPANISH}, {"nl", LanguageType::DUTCH},
        {"ru", LanguageType::RUSSIAN}, {"ko", LanguageType::KOREAN}, {"ja", LanguageType::JAPANESE},
        {"hu", LanguageType::HUNGARIAN}, {"pt", LanguageType::PORTUGUESE}, {"ar", LanguageType::ARABIC},
        {"nb", LanguageType::NORWEGIAN}, {"pl", LanguageType::POLISH}, {"tr", LanguageType::TURKISH},
        {"uk", LanguageType::UKRAINIAN}, {"ro", LanguageType::ROMANIAN}, {"bg", LanguageType::BULGARIAN}};
    auto locale = os::GetUserDefaultLocaleName();
    // "fr_FR" looks up "fr". A name without an underscore is looked up whole, and an unknown
    // language falls back to English.
    auto found = languages.find(locale.substr(0, locale.find('_')));
    return found == languages.end() ? LanguageType::ENGLISH : found->second;
}

bool Application::openURL(const std::string& url)
{
    m_openedURLs.push_back(url);
    return true;
}

void Application::enterBackground()
{
    // The lambda fetches the instance when it runs rather than capturing this, so an application
    // gone by then is skipped.
    Director::getInstance()->getScheduler()->performFunctionInCocosThread([] {
        if (auto* application = Application::getInstance())
            application->applicationDidEnterBackground();
    });
}

void Application::enterForeground()
{
    Director::getInstance()->getScheduler()->performFunctionInCocosThread([] {
        if (auto* application = Application::getInstance())
            application->applicationWillEnterForeground();
    });
}

int Application::run()
{
    initGLContextAttrs();
    if (!applicationDidFinishLaunching())
        return 1;

    auto* director = Director::getInstance();
    GLView* view = director->getOpenGLView();
    if (view)
        view->retain(); // the director lets go of it when it ends
    SignalHooks signalHooks;
    auto budget = FrameBudget();
    bool paced = !Unpaced();
    unsigned long long frames = 0;
    auto nextFrame = std::chrono::steady_clock::now();
    bool ended = false;

    // A budget of 0 runs no loop frames; the director is still ended below.
    while (!(view && view->windowShouldClose()) && !(budget && frames >= *budget))
    {
        if (backgroundSignal)
        {
            backgroundSignal = 0;
            enterBackground();
        }
        if (foregroundSignal)
        {
            foregroundSignal = 0;
            enterForeground();
        }
        // Read before mainLoop, so the frame that processes the end request is the last one run.
        ended = director->isEndRequested(); // this frame ends it
        director->mainLoop();
        ++frames;
        if (ended)
            break;
        if (paced)
        {
            // At an interval of 1/60 s each frame's deadline moves about 16.7 ms later, from the
            // previous deadline rather than from now.
            nextFrame += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<float>(director->getAnimationInterval()));
            auto now = std::chrono::steady_clock::now();
            if (nextFrame < now)
                nextFrame = now; // late frames are not caught up
            std::this_thread::sleep_until(nextFrame);
        }
    }

    if (!ended)
    {
        // Ending takes effect in the director's next frame, so one more frame is run after end.
        director->end();
        director->mainLoop();
    }
    if (view)
        view->release();
    return 0;
}
}
