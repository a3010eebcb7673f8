#pragma once

#include "Selvane/LuaScripts.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct lua_State;

namespace Selvane
{
class CompFactory;
class CompMgr;
class CoreStrategy;
class FileTaskQueue;
class ModuleMgr;
class Processor;

// What the start sequence takes from the application besides the factory.
struct StartSettings
{
    // The key that deciphers the downloaded scripts and the sign that marks an
    // enciphered chunk. Never logged.
    std::string scriptKey = "HexaCrane_vukt7mz8q";
    std::string scriptSign = "Brinmoor";
    // Registers the Lua bindings of the media layer (effects, stream probe,
    // stream player), the last step of the sequence; nothing when empty.
    std::function<void(lua_State*)> registerMediaBindings;
    // Told when the entry script "SelvaneLua/main.lua" is missing (NotFound)
    // or fails (Failed: the engine log has said why); nothing is done when
    // empty, as a window goes on showing the engine's error.
    std::function<void(ScriptOutcome)> onEntryScriptFailed;
    // Told on the main thread, while the entry scripts wait for the
    // components, of the one the start waits on whenever another is (its
    // id; 0 once none is left): the one the first left waits on (following
    // each readiness test that finds another component not ready to the one
    // that waits on no other). Nothing when empty.
    std::function<void(int id)> onComponentAwaited;
    // Told on the main thread of the component whose readiness test or
    // initialisation is called, and with 0 once it returned: a call that
    // does not return (a stalled disk) holds the start itself. Nothing when
    // empty.
    std::function<void(int id)> onComponentAsked;
    // Told on the main thread just before the entry scripts run.
    std::function<void()> onEntryScriptsStart;
};

// The root of the framework: owns the processor, the component manager, the
// module manager and the scene strategy, which Start builds. Every component
// finds its peers through GetInstance()->GetCompMgr().
class Baal
{
public:
    // The Lua class version answered by "GetCocos2dVersion".
    static constexpr int Cocos2dVersion = 0x31700;

    // The framework's root (made on first use); none once it has been torn
    // down at exit. Any thread.
    static Baal* GetInstance();

    Baal();
    ~Baal();
    Baal(const Baal&) = delete;
    Baal& operator=(const Baal&) = delete;

    // Builds the framework once the engine's window is open; main thread. Once:
    // a second call before Shutdown does nothing.
    void Start(std::shared_ptr<CompFactory> factory, const StartSettings& settings = StartSettings());
    // Drops the framework objects and the components they own (with their Lua
    // references) and takes the frame tick off the scheduler. The application
    // calls it when the engine loop has ended, before the Lua state closes.
    void Shutdown();
    bool IsStarted() const { return m_started; }
    // Ends the run so as to hand over to another program (the updater): the
    // engine's loop ends after the current frame, the application tears the
    // run down as at any end (sessions logged out, every thread joined), and
    // only then runs `handOver`, so that the program it starts finds nothing
    // of this run still going. Main thread. The first request holds; one
    // made in the frames left is dropped. `handOver` must not need the
    // framework, which is gone when it runs; it returns whether it worked.
    void EndRunForHandOver(std::function<bool()> handOver);
    // The application, once its run is torn down: the hand-over asked for,
    // taken out; empty when none was.
    std::function<bool()> TakeHandOver();

    // Any thread; empty before Start.
    std::shared_ptr<Processor> GetProcessor();
    std::shared_ptr<CompMgr> GetCompMgr();
    std::shared_ptr<ModuleMgr> GetModuleMgr();
    std::shared_ptr<CoreStrategy> GetCore();
    // The scripts' queued file tasks: the same queue for the root's whole
    // life, kept through Shutdown for the end to wait on. Any thread.
    const std::shared_ptr<FileTaskQueue>& GetFileTasks() const { return m_fileTasks; }

    void SetSchemesData(const std::string& data);
    std::string GetSchemesData();

    // Lua: MD5 of the file's text, line feeds removed first when asked.
    std::string GetMD5(const std::string& path, bool stripLineFeeds);

    // Lua: a desktop client's answers about the device.
    void Vibrate(int /*milliseconds*/) const {}
    void vibrateHaptic(double /*intensity*/, double /*sharpness*/, int /*duration*/) const {}
    void vibrateCustom(const std::string& /*pattern*/) const {}
    bool IsFidoAvailable() const { return false; }
    int GetFidoBiometryType() const { return 0; }
    bool IsFidoDevicePasscodeSet() const { return false; }
    bool IsFidoDisabledInBuild() const { return false; }
    bool IsPackLocaleAssets() const { return false; }
    bool IsDebugMode() const { return false; }
    int GetCocos2dVersion() const { return Cocos2dVersion; }

    // Registers the Lua class "Baal" in the namespace Selvane.
    static void RegisterLua(lua_State* L);
    // Lua global "ParseXML" (text): the XML document as nested tables.
    static int ParseXML(lua_State* L);

private:
    // In the order of teardown.
    void DropFramework();

    std::shared_ptr<Processor> m_processor;
    std::shared_ptr<CompMgr> m_compMgr;
    std::shared_ptr<ModuleMgr> m_moduleMgr;
    std::shared_ptr<CoreStrategy> m_core;
    const std::shared_ptr<FileTaskQueue> m_fileTasks;
    bool m_started = false;
    std::string m_schemesData;
    std::function<bool()> m_handOver; // m_mutex
    std::mutex m_mutex;
};
}
