#pragma once

#include "Orrin/Exception.h"

#include <atomic>
#include <cstdint>
#include <string_view>
#include <thread>
#include <utility>

// Checks of the thread rules that the code states: "main thread only", "on
// the socket thread", "m_lock held". They are compiled into the builds with
// assertions (the test builds), where a broken rule ends the process at once
// with a message that names it and the call stack: a thread rule broken is a
// programming fault, which no catch on the way may swallow. Release (NDEBUG)
// has the same interface with nothing inside: no code, and no room in the
// objects, so that code which builds in one build builds in all.
//
//   ORRIN_SEQUENCE_CHECKER(m_onMainThread);        a member: the sequence that owns the object
//   ORRIN_CHECK_SEQUENCE(m_onMainThread);          called on that sequence
//   Orrin::CheckedLock<std::mutex> m_mutex;        the mutex it was, knowing who holds it
//   ORRIN_CHECK_HELD(m_mutex);                     the calling thread holds it
//   ORRIN_CHECK_NOT_HELD(m_mutex);                 the calling thread does not
//   Orrin::Guarded<std::size_t> m_bytes{m_mutex};  every use checks that m_mutex is held
#ifdef NDEBUG
#define ORRIN_THREAD_CHECKS 0
#else
#define ORRIN_THREAD_CHECKS 1
#endif

#if ORRIN_THREAD_CHECKS

namespace Orrin
{
namespace Detail
{
// Writes the broken rule (with where it was broken and the call stack) to
// stderr and ends the process. The failure is an Orrin::Exception first, so
// that the exception handler hears of it like of any other check.
[[noreturn]] void ThreadCheckFailed(
    std::int32_t line, std::string_view file, std::string_view function, std::string_view rule);

// The sequence the calling thread runs: the order of the pool work it runs
// (the works of one order run one at a time, on any pooled thread), else the
// thread itself. Never 0.
std::uint64_t CurrentSequence();
// The sequence of a pool order.
std::uint64_t OrderSequence(std::uint32_t scheduleId);

// The calling thread runs the sequence until the scope ends.
class SequenceScope
{
public:
    explicit SequenceScope(std::uint64_t sequence);
    ~SequenceScope();
    SequenceScope(const SequenceScope&) = delete;
    SequenceScope& operator=(const SequenceScope&) = delete;

private:
    const std::uint64_t m_previous;
};

// Who holds a lock, kept by the lock itself while it is taken and given back.
class LockOwner
{
public:
    bool IsHeldByCurrentThread() const
    {
        return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

protected:
    // Under the lock.
    void Acquired()
    {
        if (m_depth++ == 0)
            m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void Released()
    {
        if (--m_depth == 0)
            m_owner.store(std::thread::id(), std::memory_order_relaxed);
    }

private:
    std::atomic<std::thread::id> m_owner{};
    unsigned m_depth = 0; // a recursive lock is taken again by its holder
};
}

// Owned by the sequence that checks it first; Detach lets the next check
// bind it anew (an object handed on to another thread for good).
class SequenceChecker
{
public:
    bool IsCurrent() const
    {
        const std::uint64_t current = Detail::CurrentSequence();
        std::uint64_t bound = 0;
        return m_sequence.compare_exchange_strong(bound, current, std::memory_order_relaxed) || bound == current;
    }
    void Detach() const { m_sequence.store(0, std::memory_order_relaxed); }

private:
    mutable std::atomic<std::uint64_t> m_sequence{0};
};

// The mutex it wraps, which also knows the thread that holds it.
template <typename Mutex>
class CheckedLock : public Detail::LockOwner
{
public:
    CheckedLock() = default;
    CheckedLock(const CheckedLock&) = delete;
    CheckedLock& operator=(const CheckedLock&) = delete;

    void lock()
    {
        m_mutex.lock();
        Acquired();
    }
    bool try_lock()
    {
        if (!m_mutex.try_lock())
            return false;
        Acquired();
        return true;
    }
    void unlock()
    {
        Released();
        m_mutex.unlock();
    }

private:
    Mutex m_mutex;
};

// A member that only the holder of its lock may use: every use through * or
// -> checks that the calling thread holds the lock.
template <typename T>
class Guarded
{
public:
    template <typename Mutex, typename... Args>
    explicit Guarded(const CheckedLock<Mutex>& lock, Args&&... args)
        : m_value(std::forward<Args>(args)...), m_lock(lock)
    {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    T& operator*()
    {
        Check();
        return m_value;
    }
    const T& operator*() const
    {
        Check();
        return m_value;
    }
    T* operator->()
    {
        Check();
        return &m_value;
    }
    const T* operator->() const
    {
        Check();
        return &m_value;
    }

private:
    void Check() const
    {
        if (!m_lock.IsHeldByCurrentThread())
            Detail::ThreadCheckFailed(
                __LINE__, __FILE__, {}, "a member guarded by a lock is used without that lock held (see the call stack)");
    }

    T m_value;
    const Detail::LockOwner& m_lock;
};
}

#define ORRIN_SEQUENCE_CHECKER(name) ::Orrin::SequenceChecker name

#define ORRIN_CHECK_SEQUENCE(checker)                                                                                  \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(checker).IsCurrent())                                                                                    \
            ::Orrin::Detail::ThreadCheckFailed(                                                                        \
                __LINE__, __FILE__, ORRIN_FUNCTION, "called on another thread than the one of " #checker);             \
    } while (false)

#define ORRIN_DETACH_SEQUENCE(checker) (checker).Detach()

#define ORRIN_CHECK_HELD(lock)                                                                                         \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(lock).IsHeldByCurrentThread())                                                                           \
            ::Orrin::Detail::ThreadCheckFailed(                                                                        \
                __LINE__, __FILE__, ORRIN_FUNCTION, #lock " is not held by the calling thread");                       \
    } while (false)

#define ORRIN_CHECK_NOT_HELD(lock)                                                                                     \
    do                                                                                                                 \
    {                                                                                                                  \
        if ((lock).IsHeldByCurrentThread())                                                                            \
            ::Orrin::Detail::ThreadCheckFailed(                                                                        \
                __LINE__, __FILE__, ORRIN_FUNCTION, #lock " is held by the calling thread");                           \
    } while (false)

#else // Release: the same interface with empty bodies, and no check.

namespace Orrin
{
// Nothing is known of sequences: every caller counts as the owner, so that
// a check built on it passes, as every check does here.
class SequenceChecker
{
public:
    bool IsCurrent() const { return true; }
    void Detach() const {}
};

// The mutex it wraps and nothing more. Who holds it is not kept: the caller
// counts as its holder, so that a check built on it passes, as every check
// does here. Not for deciding what to do, which would then differ by build.
template <typename Mutex>
class CheckedLock
{
public:
    CheckedLock() = default;
    CheckedLock(const CheckedLock&) = delete;
    CheckedLock& operator=(const CheckedLock&) = delete;

    void lock() { m_mutex.lock(); }
    bool try_lock() { return m_mutex.try_lock(); }
    void unlock() { m_mutex.unlock(); }
    bool IsHeldByCurrentThread() const { return true; }

private:
    Mutex m_mutex;
};

template <typename T>
class Guarded
{
public:
    template <typename Mutex, typename... Args>
    explicit Guarded(const CheckedLock<Mutex>&, Args&&... args) : m_value(std::forward<Args>(args)...)
    {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    T& operator*() { return m_value; }
    const T& operator*() const { return m_value; }
    T* operator->() { return &m_value; }
    const T* operator->() const { return &m_value; }

private:
    T m_value;
};

static_assert(sizeof(Guarded<std::uint64_t>) == sizeof(std::uint64_t), "a guarded member costs nothing in Release");
}

// The checker takes no room; the checks compile what they name (so a name
// that would not build in the test builds does not build here either) and
// run nothing.
#define ORRIN_SEQUENCE_CHECKER(name) [[no_unique_address]] ::Orrin::SequenceChecker name
#define ORRIN_CHECK_SEQUENCE(checker) ((void)sizeof((checker).IsCurrent()))
#define ORRIN_DETACH_SEQUENCE(checker) ((void)sizeof(((checker).Detach(), 0)))
#define ORRIN_CHECK_HELD(lock) ((void)sizeof((lock).IsHeldByCurrentThread()))
#define ORRIN_CHECK_NOT_HELD(lock) ((void)sizeof((lock).IsHeldByCurrentThread()))

#endif
