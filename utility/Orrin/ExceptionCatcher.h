#pragma once

#include <exception>
#include <memory>
#include <type_traits>

namespace Orrin
{
class Exception;

// Runs a callable so that no exception leaves it: a thrown exception becomes
// a crash report on the trace (level 4) and sets the caught flag.
// boost::thread_interrupted passes through, so interruption keeps working.
// Processor faults (access violation, division by zero, stack overflow) are
// not resumed here: they write the same report with a call stack and end the
// process (see FaultReport.h).
class ExceptionCatcher
{
public:
    template <class Callable>
    explicit ExceptionCatcher(Callable&& callable)
        : m_caught(Run(&Invoke<std::remove_reference_t<Callable>>,
              const_cast<void*>(static_cast<const void*>(std::addressof(callable)))))
    {}

    bool IsCaught() const { return m_caught; }

    static void OnOrrinException(const Exception& e);
    static void OnStdException(const std::exception& e);
    static void OnUnknownException();

private:
    template <class Callable>
    static void Invoke(void* callable)
    {
        (*static_cast<Callable*>(callable))();
    }

    // Out of line so that call stacks show the catcher as one frame.
    static bool Run(void (*invoke)(void*), void* callable);

    bool m_caught;
};
}
