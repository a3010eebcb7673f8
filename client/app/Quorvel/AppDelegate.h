#pragma once

#include "cocos2d/Application.h"
#include "os/TimedVoice.h"

#include <string>

namespace Quorvel
{
// The engine application of `game`: opens the window, makes the installation's
// current folder the resource root and the writable folder, builds the
// framework and forwards the background and foreground events.
class AppDelegate : public cocos2d::Application
{
public:
    // `startVoice`, the start's, says until the entry scripts run which
    // component they wait for, and is stopped when they run.
    explicit AppDelegate(os::TimedVoice* startVoice = nullptr) : m_startVoice(startVoice) {}

    bool applicationDidFinishLaunching() override;
    void applicationDidEnterBackground() override;
    void applicationWillEnterForeground() override;
    void initGLContextAttrs() override;
    // The engine's language, except that Chinese on a Taiwanese locale is
    // reported as 2, which the locale strings take for traditional Chinese.
    LanguageType getCurrentLanguage() override;

private:
    os::TimedVoice* m_startVoice;
};

// True once the entry script was missing or failed: with no window a person
// could close, the run then ends after that frame and `game` ends with 1.
bool EntryScriptFailed();

// The key that deciphers the scripts: the first line of the file that
// VELMORA_SCRIPT_KEY_FILE names, else the compiled default. Never logged.
std::string ScriptKey();
}
