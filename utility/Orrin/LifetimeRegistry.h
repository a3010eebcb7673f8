#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace Orrin
{
namespace Detail
{
// One registry entry: destroying it destroys the object it stands for.
class LifetimeTracker
{
public:
    explicit LifetimeTracker(std::uint32_t longevity) : m_longevity(longevity) {}
    virtual ~LifetimeTracker() = default;
    LifetimeTracker(const LifetimeTracker&) = delete;
    LifetimeTracker& operator=(const LifetimeTracker&) = delete;

    std::uint32_t GetLongevity() const { return m_longevity; }

private:
    std::uint32_t m_longevity;
};

template <typename T, typename Destroyer>
class ConcreteLifetimeTracker : public LifetimeTracker
{
public:
    ConcreteLifetimeTracker(std::uint32_t longevity, T* object, Destroyer destroyer)
        : LifetimeTracker(longevity), m_object(object), m_destroyer(destroyer)
    {}
    ~ConcreteLifetimeTracker() override { m_destroyer(m_object); }

private:
    T* m_object;
    Destroyer m_destroyer;
};
}

// Destroys the process-wide singletons at exit, smallest longevity first; among
// equal longevities the one registered last goes first.
class LifetimeRegistry
{
public:
    static LifetimeRegistry& Instance();

    // Takes ownership of the tracker and registers one exit-time teardown step.
    void Add(Detail::LifetimeTracker* tracker);

private:
    LifetimeRegistry() = default;
    ~LifetimeRegistry();

    static void TeardownStep();

    std::recursive_mutex m_mutex;
    // descending longevity; equal longevities in registration order
    std::vector<Detail::LifetimeTracker*> m_trackers;
};
}
