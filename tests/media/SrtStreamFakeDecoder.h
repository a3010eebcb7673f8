#pragma once

#include <SrtStream/SrtStreamDecodeSession.h>
#include <SrtStream/SrtStreamDecodeThreads.h>

#include <audio/WaveOut.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A decoder that plays what the test scripts, attempt by attempt, instead of a
// stream: pictures of 4 x 2 pixels, a status text, an end.
namespace SrtStreamTest
{
struct Plan
{
    int frames = 0;   // handed over at once
    bool ends = true; // then ends with the status; otherwise runs until stopped
    std::string status = "avformat_open_input failed: no such stream";
    // Plays a buffer of sound first. While the wave device's callbacks are
    // blocked the device keeps that buffer, so closing the sound is deferred.
    bool sound = false;
};

// The picture number n: every byte tells n and its position.
inline std::vector<std::uint8_t> Picture(int n)
{
    std::vector<std::uint8_t> rgba(4 * 2 * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<std::uint8_t>(n * 32 + static_cast<int>(i));
    return rgba;
}

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class FakeStreams
{
public:
    // Attempt n follows plan n; the last plan serves every later attempt.
    void SetPlans(std::vector<Plan> plans)
    {
        std::lock_guard lock(m_mutex);
        m_plans = std::move(plans);
    }

    // An attempt told to stop lingers while this is set.
    std::atomic<bool> lingerAfterStop{false};

    Selvane::SrtStreamDecoder Decoder()
    {
        return [this](const std::string& url, const Selvane::SrtStreamPlaybackOptions&, std::atomic<bool>& running,
                   std::atomic<bool>& stopRequested, std::atomic<bool>&, Selvane::SrtStreamAudioOutput& audio,
                   const Selvane::SrtStreamDeliverFrame& deliver, const Selvane::SrtStreamReportStatus& report) {
            Plan plan;
            {
                std::lock_guard lock(m_mutex);
                plan = m_plans[std::min(m_urls.size(), m_plans.size() - 1)];
                m_urls.push_back(url);
            }
            if (plan.sound)
                PlaySound(audio);
            for (int i = 0; i < plan.frames; ++i)
                Hand(deliver);
            if (plan.ends)
            {
                report(plan.status);
                return;
            }
            while (running && !stopRequested)
            {
                if (m_fed > m_handed)
                    Hand(deliver);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            while (lingerAfterStop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }

    // The running attempt hands over n more pictures; waits until it has.
    bool Feed(int n = 1)
    {
        int target = m_handed + n;
        m_fed += n;
        return WaitFor([&] { return m_handed >= target; });
    }

    int Attempts() const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_urls.size());
    }

    std::vector<std::string> Urls() const
    {
        std::lock_guard lock(m_mutex);
        return m_urls;
    }

    int Handed() const { return m_handed; }

private:
    static void PlaySound(Selvane::SrtStreamAudioOutput& audio)
    {
        // Closing and disposing wait in short steps: a device that keeps its
        // buffer costs no seconds.
        audio.SetSleep([](std::chrono::milliseconds) { std::this_thread::sleep_for(std::chrono::microseconds(50)); });
        const int blockedBefore = audio::GetFaults().blockedDevices;
        if (!audio.Open(8000, 1))
            return;
        std::vector<std::int16_t> buffer(960); // one buffer of 120 ms
        audio.Queue(buffer.data(), buffer.size());
        if (audio::GetFaults().callbacksBlock)
            WaitFor([&] { return audio::GetFaults().blockedDevices > blockedBefore; });
    }

    void Hand(const Selvane::SrtStreamDeliverFrame& deliver)
    {
        int n = m_handed + 1;
        auto picture = Picture(n);
        deliver(picture.data(), 4, 2);
        m_handed = n;
        if (m_fed < m_handed)
            m_fed = m_handed.load();
    }

    mutable std::mutex m_mutex;
    std::vector<Plan> m_plans{Plan{}};
    std::vector<std::string> m_urls;
    std::atomic<int> m_handed{0};
    std::atomic<int> m_fed{0};
};
}
