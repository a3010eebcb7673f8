/*
 * Scheduled callbacks live as shared entries in one list, with update entries first in priority
 * order. Lookups match target, selector, key and the update flag, and skip entries marked removed.
 * Unscheduling only marks an entry; update walks a copy of the list and erases marked entries
 * afterwards, so callbacks may schedule or unschedule mid-frame. Functions from other threads wait
 * in a mutex-guarded queue that each update drains first.
 */
#include "cocos2d/Scheduler.h"

#include <algorithm>

namespace cocos2d
{
std::shared_ptr<Scheduler::Entry> Scheduler::find(
    SEL_SCHEDULE selector, const void* target, const std::string& key, bool update) const
{
    auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const std::shared_ptr<Entry>& entry) {
        return !entry->removed && entry->target == target && entry->selector == selector && entry->key == key &&
               entry->update == update;
    });
    // The first live match, or null.
    return found == m_entries.end() ? nullptr : *found;
}

void Scheduler::add(std::shared_ptr<Entry> entry)
{
    // A live entry with the same target, selector and key only takes the new interval; its
    // callback and paused flag stay as they were.
    if (auto existing = find(entry->selector, entry->target, entry->key))
    {
        existing->interval = entry->interval;
        return;
    }
    m_entries.push_back(std::move(entry));
}

void Scheduler::schedule(SEL_SCHEDULE selector, Ref* target, float interval, bool paused)
{
    if (!selector || !target)
        return;
    auto entry = std::make_shared<Entry>();
    entry->target = target;
    entry->selector = selector;
    // The target is captured as a raw pointer, so it is called only while scheduled.
    entry->callback = [target, selector](float dt) { (target->*selector)(dt); };
    entry->interval = interval;
    entry->paused = paused;
    add(std::move(entry));
}

void Scheduler::schedule(
    const ccSchedulerFunc& callback, void* target, float interval, bool paused, const std::string& key)
{
    if (!callback || !target)
        return;
    auto entry = std::make_shared<Entry>();
    entry->target = target;
    entry->key = key;
    entry->callback = callback;
    entry->interval = interval;
    entry->paused = paused;
    add(std::move(entry));
}

void Scheduler::unschedule(SEL_SCHEDULE selector, Ref* target)
{
    // Selector entries carry an empty key, so this matches only entries scheduled by selector.
    if (auto entry = find(selector, target, {}))
        entry->removed = true;
}

void Scheduler::unschedule(const std::string& key, void* target)
{
    // Key entries carry a null selector, so this matches only entries scheduled by key.
    if (auto entry = find(nullptr, target, key))
        entry->removed = true;
}

void Scheduler::scheduleUpdate(const ccSchedulerFunc& callback, void* target, int priority, bool paused)
{
    // A target with a live update entry is left as it is, even with a different callback or
    // priority.
    if (!callback || !target || find(nullptr, target, {}, true))
        return;
    auto entry = std::make_shared<Entry>();
    entry->target = target;
    entry->callback = callback;
    entry->paused = paused;
    entry->update = true;
    entry->priority = priority;
    // Update entries lead the list, ordered by priority.
    auto position = std::find_if(m_entries.begin(), m_entries.end(),
        [priority](const std::shared_ptr<Entry>& other) { return !other->update || other->priority > priority; });
    m_entries.insert(position, std::move(entry));
}

void Scheduler::unscheduleUpdate(void* target)
{
    if (auto entry = find(nullptr, target, {}, true))
        entry->removed = true;
}

bool Scheduler::isScheduledUpdate(const void* target) const
{
    return find(nullptr, target, {}, true) != nullptr;
}

void Scheduler::unscheduleAll()
{
    // Marked for a frame that is running them, and dropped at once with what
    // their functions hold.
    for (auto& entry : m_entries)
        entry->removed = true;
    // The copy held by a running update still has these entries, but their marks keep them from
    // being called.
    m_entries.clear();
}

bool Scheduler::isScheduled(SEL_SCHEDULE selector, const Ref* target) const
{
    return find(selector, target, {}) != nullptr;
}

bool Scheduler::isScheduled(const std::string& key, const void* target) const
{
    return find(nullptr, target, key) != nullptr;
}

void Scheduler::performFunctionInCocosThread(std::function<void()> function)
{
    std::lock_guard lock(m_functionsMutex);
    m_functions.push_back(std::move(function));
}

void Scheduler::update(float dt)
{
    std::vector<std::function<void()>> functions;
    {
        std::lock_guard lock(m_functionsMutex);
        // Swapped under the lock and run outside it, so a function may hand over another without
        // deadlock; that one runs next frame.
        functions.swap(m_functions);
    }
    for (auto& function : functions)
        function();

    // Entries may schedule and unschedule while they run; removed entries are
    // only marked, and the list is tidied once the frame is over.
    auto entries = m_entries;
    for (auto& entry : entries)
    {
        if (entry->removed || entry->paused)
            continue;
        entry->elapsed += dt;
        // With interval 0.5 and dt 0.2, elapsed reaches 0.2, then 0.4 (skipped), then 0.6, which
        // is passed to the callback before resetting to 0.
        if (entry->interval > 0 && entry->elapsed < entry->interval)
            continue;
        // Entries without an interval get the frame's dt.
        float elapsed = entry->interval > 0 ? entry->elapsed : dt;
        entry->elapsed = 0;
        auto callback = entry->callback; // the entry may be replaced while it runs
        callback(elapsed);
    }
    std::erase_if(m_entries, [](const std::shared_ptr<Entry>& entry) { return entry->removed; });
}
}
