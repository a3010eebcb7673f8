#pragma once

#include "archive/ZipExtract.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Holds every extraction of the process at the first file it would place, so
// that an extraction is under way at a moment the test chooses, until it is
// released (at the latest after half a minute, or when the holder goes).
class HeldPlacing
{
public:
    HeldPlacing() : m_state(std::make_shared<State>())
    {
        archive::SetPlacingHook([state = m_state](const std::string&) {
            std::unique_lock lock(state->mutex);
            state->holding = true;
            state->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state->released; });
        });
    }

    ~HeldPlacing()
    {
        Release();
        if (m_releaser.joinable())
            m_releaser.join();
        archive::SetPlacingHook({});
    }

    HeldPlacing(const HeldPlacing&) = delete;
    HeldPlacing& operator=(const HeldPlacing&) = delete;

    // Whether an extraction is held now.
    bool Holding() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->holding;
    }

    // Any thread.
    void Release()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->released = true;
        m_state->changed.notify_all();
    }

    // Releases on a thread of its own once `ready` holds (asked every 10 ms,
    // for half a minute at most), while the test's thread waits elsewhere.
    void ReleaseWhen(std::function<bool()> ready)
    {
        m_releaser = std::thread([this, ready = std::move(ready)] {
            for (int i = 0; i < 3000 && !ready(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            Release();
        });
    }

private:
    // Shared with the hook, which may run on the pool after the holder is gone.
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool released = false;
    };
    std::shared_ptr<State> m_state;
    std::thread m_releaser;
};
