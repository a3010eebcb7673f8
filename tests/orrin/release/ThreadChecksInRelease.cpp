// Compiled as Release compiles it (NDEBUG), in the test build: every thread
// check that the test builds offer must build here too, so that code using
// them never breaks only the Release build. Nothing of this runs.
#ifndef NDEBUG
#error "this file checks the Release form of the thread checks: build it with NDEBUG"
#endif

#include "Orrin/SpinMutex.h"
#include "Orrin/ThreadCheck.h"

#include <mutex>
#include <string>

namespace
{
// An object that states its thread rules the way the client's objects do.
class Room
{
public:
    void Deliver()
    {
        ORRIN_CHECK_SEQUENCE(m_onMainThread);
        std::lock_guard lock(m_mutex);
        ORRIN_CHECK_HELD(m_mutex);
        m_names->push_back('x');
        *m_count = *m_count + 1;
    }
    void HandOn() { ORRIN_DETACH_SEQUENCE(m_onMainThread); }
    void Outside() { ORRIN_CHECK_NOT_HELD(m_spin); }
    bool Passing() const { return m_mutex.IsHeldByCurrentThread() && m_spin.IsHeldByCurrentThread(); }
    bool OnItsThread() const { return m_onMainThread.IsCurrent(); }

private:
    mutable Orrin::CheckedLock<std::recursive_mutex> m_mutex;
    Orrin::CheckedLock<Orrin::SpinMutex> m_spin;
    Orrin::Guarded<std::string> m_names{m_mutex};
    Orrin::Guarded<int> m_count{m_mutex, 0};
    ORRIN_SEQUENCE_CHECKER(m_onMainThread);
};

// No room in the objects.
static_assert(sizeof(Orrin::CheckedLock<std::mutex>) == sizeof(std::mutex));
static_assert(sizeof(Orrin::Guarded<std::string>) == sizeof(std::string));

struct Counted
{
    int value;
    ORRIN_SEQUENCE_CHECKER(m_checker);
};
static_assert(sizeof(Counted) == sizeof(int));
}

// Referenced, so that the compiler builds every member above.
void UseTheReleaseThreadChecks()
{
    Room room;
    room.Deliver();
    room.HandOn();
    room.Outside();
    (void)room.Passing();
    (void)room.OnItsThread();
}
