/*
 * Test doubles for the framework's components, and the factory that hands them out. Each fake
 * writes a line naming the event and its own id into one log held through a shared_ptr, so a test
 * can read the order of calls across every component from one vector. Each subclass adds one
 * framework interface on top of the same logging base: processing, script registration, network
 * and platform notices, login state or search paths. A test registers makers for the ids it wants,
 * and FakeFactory then builds a fresh component each time the framework asks for one of those ids.
 */
#pragma once

#include "Quorvel/PlatformCompFactory.h"
#include "Selvane/CompFactory.h"
#include "Selvane/CompIds.h"
#include "Selvane/IComp.h"

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Small components that write what happens to them into a shared log
// ("init 3", "start 3", "process 3" ...).
namespace SelvaneTest
{
using Log = std::vector<std::string>;

// Base of every fake. Its lifecycle and scene hooks only log, so a test can compare the log with
// the order of calls it expects; Init, Start and Release have no other effect.
class FakeComp : public Selvane::IComp
{
public:
    FakeComp(int id, std::shared_ptr<Log> log) : m_id(id), m_log(std::move(log)) {}

    // CanInit and CanRelease only report the public flags below, which a test may clear before the
    // framework asks.
    bool CanInit() override { return canInit; }
    void Init() override { Write("init"); }
    void Start() override { Write("start"); }
    bool CanRelease() override { return canRelease; }
    void Release() override { Write("release"); }
    void OnChangeSceneStart(int current, int target) override
    {
        // For id 3 moving from scene 1 to scene 2 this logs "scene start 1>2 3".
        Write("scene start " + std::to_string(current) + ">" + std::to_string(target));
    }
    void OnChangeSceneComplete(int current) override { Write("scene complete " + std::to_string(current)); }

    bool canInit = true;
    bool canRelease = true;

protected:
    void Write(const std::string& what) { m_log->push_back(what + " " + std::to_string(m_id)); }

private:
    int m_id;
    std::shared_ptr<Log> m_log;
};

class FakeProcessComp : public FakeComp, public Selvane::IProcess
{
public:
    using FakeComp::FakeComp;
    // The call is logged before the throw, so a failing process still shows up in the log.
    void Process(float) override
    {
        Write("process");
        if (fail)
            throw std::runtime_error("process broke");
    }
    bool fail = false;
};

class FakeBridgeComp : public FakeComp, public Selvane::ILuaBridge
{
public:
    using FakeComp::FakeComp;
    void Register() override { Write("register"); }
};

class FakeObserverComp : public FakeComp, public Selvane::INetObserver, public Selvane::IPlatFormNotify
{
public:
    using FakeComp::FakeComp;
    void OnBaseConnected() override { Write("connected"); }
    void OnBaseDisConnected(int reason) override { Write("disconnected(" + std::to_string(reason) + ")"); }
    void OnBackClick() override { Write("back"); }
    void OnEnterBackground() override { Write("background"); }
    void OnEnterForeground() override { Write("foreground"); }
};

class FakeNetComp : public FakeComp, public Selvane::ILoginState
{
public:
    using FakeComp::FakeComp;
    int GetLoginState() const override { return loginState; }
    int loginState = 0;
};

class FakeFileManager : public FakeComp, public Selvane::ISearchPaths
{
public:
    using FakeComp::FakeComp;
    void ApplySearchPaths() override { Write("search paths"); }
};

// Makes the components a test asks for through the platform hook and records
// every id it is asked for; other ids fall through to the framework. Groups and
// the ids added at start are the client's component table's.
class FakeFactory : public Quorvel::PlatformCompFactory
{
public:
    using Maker = std::function<std::shared_ptr<Selvane::IComp>(int id, std::shared_ptr<Log> log)>;

    explicit FakeFactory(std::shared_ptr<Log> log) : m_log(std::move(log)) {}

    template <class Comp>
    void Make(int id)
    {
        // A later Make for the same id replaces this maker. The lambda captures nothing and builds
        // the component from the id and log it is given.
        m_makers[id] = [](int madeId, std::shared_ptr<Log> log) { return std::make_shared<Comp>(madeId, log); };
    }

    Selvane::CreatedComp CreatePlatformComp(int id) override
    {
        // Recorded before the lookup, so ids the factory cannot make are listed too.
        asked.push_back(id);
        auto found = m_makers.find(id);
        if (found == m_makers.end())
            return {};
        auto comp = found->second(id, m_log);
        // Only a weak handle is kept, so the framework alone owns the component and a test can
        // check whether it was freed.
        made[id] = comp;
        return {comp, GroupOf(id)};
    }

    std::vector<int> asked;
    // the last component made for each id
    std::map<int, std::weak_ptr<Selvane::IComp>> made;

private:
    std::shared_ptr<Log> m_log;
    std::map<int, Maker> m_makers;
};
}
