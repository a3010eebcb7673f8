#pragma once

// The interfaces of framework components. A component derives from IComp and
// from any of the others; the framework finds those by a checked cast.
namespace Selvane
{
class IComp
{
public:
    virtual ~IComp() = default;
    // Asked every frame while the component waits to be initialised.
    virtual bool CanInit() { return true; }
    virtual void Init() = 0;
    virtual void Start() = 0;
    // Asked every frame while the component waits to be released.
    virtual bool CanRelease() { return true; }
    virtual void Release() = 0;
    virtual void OnChangeSceneStart(int /*currentSceneId*/, int /*targetSceneId*/) {}
    virtual void OnChangeSceneComplete(int /*currentSceneId*/) {}
};

// Ticked once a frame, under the component's id, while it is initialised.
class IProcess
{
public:
    virtual ~IProcess() = default;
    virtual void Process(float delta) = 0;
};

// Registers the component's Lua class and getter; once per id for the life of the process.
class ILuaBridge
{
public:
    virtual ~ILuaBridge() = default;
    virtual void Register() = 0;
};

class INetObserver
{
public:
    virtual ~INetObserver() = default;
    virtual void OnBaseConnected() = 0;
    virtual void OnBaseDisConnected(int reason) = 0;
};

class IPlatFormNotify
{
public:
    virtual ~IPlatFormNotify() = default;
    virtual void OnBackClick() = 0;
    virtual void OnEnterBackground() = 0;
    virtual void OnEnterForeground() = 0;
};

// The framework reaches two components of other libraries through these, since
// it cannot know their classes: the login component tells its login state (so
// that an observer initialised after the base connection came up hears of it),
// and the file manager hands its search paths to the engine at a scene change.
class ILoginState
{
public:
    // The login state in which the session is connected to the base server.
    static constexpr int BaseConnected = 36;

    virtual ~ILoginState() = default;
    virtual int GetLoginState() const = 0;
};

class ISearchPaths
{
public:
    virtual ~ISearchPaths() = default;
    virtual void ApplySearchPaths() = 0;
};
}
