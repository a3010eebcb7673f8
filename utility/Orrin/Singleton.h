#pragma once

#include "Orrin/Exception.h"
#include "Orrin/LifetimeRegistry.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace Orrin
{
namespace Detail
{
template <typename T>
constexpr std::string_view TypeName()
{
    constexpr std::string_view pretty = __PRETTY_FUNCTION__;
    constexpr std::string_view key = "T = ";
    constexpr auto begin = pretty.find(key) + key.size();
    return pretty.substr(begin, pretty.find_first_of(";]", begin) - begin);
}
}

// A process-wide object of type T, created on first use (exactly once, whichever
// threads ask) and destroyed at exit by the lifetime registry in ascending
// longevity L. Used as a base (class X : public Singleton<X, L>) or directly.
template <typename T, std::uint32_t L>
class Singleton
{
public:
    static T& Instance()
    {
        if (T* instance = s_instance.load(std::memory_order_acquire))
            return *instance;
        return Create();
    }

    // True once the registry has destroyed the object; it is never created again.
    static bool IsDestroyed() { return s_created.load(std::memory_order_acquire) && !s_instance.load(); }

protected:
    Singleton() = default;
    ~Singleton() = default;

private:
    static T& Create()
    {
        {
            std::lock_guard lock(s_mutex);
            if (!s_created.load(std::memory_order_relaxed))
            {
                // a throwing constructor leaves nothing behind; the next call tries again
                T* object = new T;
                s_instance.store(object, std::memory_order_release);
                s_created.store(true, std::memory_order_release);
                LifetimeRegistry::Instance().Add(
                    new Detail::ConcreteLifetimeTracker<T, void (*)(T*)>(L, object, &Destroy));
            }
        }
        T* instance = s_instance.load(std::memory_order_acquire);
        if (instance == nullptr)
            throw Exception(__LINE__, __FILE__,
                "Orrin::Singleton<" + std::string(Detail::TypeName<T>()) + "," + std::to_string(L) + ">::Instance",
                "Assertion failed \"NULL != m_instance\"");
        return *instance;
    }

    static void Destroy(T* object)
    {
        // emptied first, so that the object's own destruction cannot reach itself
        s_instance.store(nullptr, std::memory_order_release);
        delete object;
    }

    static inline std::atomic<T*> s_instance{nullptr};
    static inline std::atomic<bool> s_created{false};
    static inline std::mutex s_mutex;
};
}
