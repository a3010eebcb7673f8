#include "Selvane/RunDownloads.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace Selvane
{
namespace
{
// The owners registered, by the order of their registration; a dropped
// registration takes its owner out.
std::mutex s_mutex;
std::map<std::uint64_t, std::function<void()>> s_owners;
std::uint64_t s_nextOwner = 0;
}

RunDownloads::Registration RunDownloads::Register(std::function<void()> end)
{
    std::lock_guard lock(s_mutex);
    const std::uint64_t id = s_nextOwner++;
    s_owners.emplace(id, std::move(end));
    return std::shared_ptr<void>(nullptr, [id](void*) {
        std::lock_guard lock(s_mutex);
        s_owners.erase(id);
    });
}

void RunDownloads::EndAll()
{
    // One at a time, each taken out before it is called and outside the
    // lock: an owner's end may drop registrations, its own or others'.
    for (;;)
    {
        std::function<void()> end;
        {
            std::lock_guard lock(s_mutex);
            if (s_owners.empty())
                return;
            end = std::move(s_owners.begin()->second);
            s_owners.erase(s_owners.begin());
        }
        end();
    }
}
}
