#pragma once

#include <string>
#include <vector>

namespace cocos2d
{
// The application: one per process, made by the program's entry point, whose
// run owns the main loop. Headless: frames are paced at the director's
// animation interval with nothing drawn.
//
// Environment (the command line belongs to the program):
//   VELMORA_ENGINE_FRAMES=<n>   end after n frames
//   VELMORA_ENGINE_UNPACED=1    run frames back to back, without pacing
// Signals while running: SIGUSR1 enters the background, SIGUSR2 comes back.
class Application
{
public:
    enum class LanguageType
    {
        ENGLISH = 0,
        CHINESE,
        FRENCH,
        ITALIAN,
        GERMAN,
        SPANISH,
        DUTCH,
        RUSSIAN,
        KOREAN,
        JAPANESE,
        HUNGARIAN,
        PORTUGUESE,
        ARABIC,
        NORWEGIAN,
        POLISH,
        TURKISH,
        UKRAINIAN,
        ROMANIAN,
        BULGARIAN,
    };

    Application();
    virtual ~Application();
    static Application* getInstance();

    virtual bool applicationDidFinishLaunching() = 0;
    virtual void applicationDidEnterBackground() = 0;
    virtual void applicationWillEnterForeground() = 0;
    virtual void initGLContextAttrs() {}
    // From the user's locale.
    virtual LanguageType getCurrentLanguage();
    // Recorded, not opened: there is no desktop browser to hand it to.
    virtual bool openURL(const std::string& url);
    std::vector<std::string> getOpenedURLs() const { return m_openedURLs; }

    // Calls initGLContextAttrs and applicationDidFinishLaunching, then runs
    // frames until the view closes, the director ends or the frame budget is
    // spent; ends the director. 0, or 1 when launching failed.
    int run();

    // Thread-safe: the delegate hears of it on the main thread in the next frame.
    void enterBackground();
    void enterForeground();

private:
    std::vector<std::string> m_openedURLs;
};
}
