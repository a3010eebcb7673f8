#pragma once

#include "cocos2d/Ref.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cocos2d
{
using SEL_SCHEDULE = void (Ref::*)(float);
#define CC_SCHEDULE_SELECTOR(selector) static_cast<cocos2d::SEL_SCHEDULE>(&selector)

using ccSchedulerFunc = std::function<void(float)>;

// Calls scheduled functions from the frame loop on the main thread, and runs
// functions that any thread hands over. Targets are not retained: whoever
// schedules unschedules before the target goes.
class Scheduler : public Ref
{
public:
    Scheduler() = default;

    // Interval 0 calls every frame; otherwise once the interval has passed,
    // with the time since the last call. Scheduling an existing target and
    // selector (or key) again only changes its interval. Paused entries wait.
    void schedule(SEL_SCHEDULE selector, Ref* target, float interval, bool paused);
    void schedule(const ccSchedulerFunc& callback, void* target, float interval, bool paused, const std::string& key);
    void unschedule(SEL_SCHEDULE selector, Ref* target);
    void unschedule(const std::string& key, void* target);
    // The per-frame update of a target: every frame, before the functions
    // above, lower priorities first (equal ones in the order scheduled).
    // Scheduling it again changes nothing.
    void scheduleUpdate(const ccSchedulerFunc& callback, void* target, int priority, bool paused);
    void unscheduleUpdate(void* target);
    bool isScheduledUpdate(const void* target) const;
    void unscheduleAll();
    bool isScheduled(SEL_SCHEDULE selector, const Ref* target) const;
    bool isScheduled(const std::string& key, const void* target) const;

    // Thread-safe: the function runs on the main thread in the next frame,
    // after every function handed over before it.
    void performFunctionInCocosThread(std::function<void()> function);

    // One frame: the handed-over functions, then the due scheduled functions.
    // An entry added during the frame first runs in the next one.
    void update(float dt);

private:
    struct Entry
    {
        const void* target = nullptr;
        SEL_SCHEDULE selector = nullptr;
        std::string key;
        ccSchedulerFunc callback;
        float interval = 0;
        float elapsed = 0;
        bool update = false;
        int priority = 0;
        bool paused = false;
        bool removed = false;
    };

    std::shared_ptr<Entry> find(
        SEL_SCHEDULE selector, const void* target, const std::string& key, bool update = false) const;
    void add(std::shared_ptr<Entry> entry);

    std::vector<std::shared_ptr<Entry>> m_entries;
    std::mutex m_functionsMutex;
    std::vector<std::function<void()>> m_functions;
};
}
