#include "Orrin/ThreadCheck.h"

#if ORRIN_THREAD_CHECKS

#include "os/LineWriter.h"

#include <cstdlib>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#else
#include <execinfo.h>
#endif

namespace Orrin::Detail
{
namespace
{
// Sequences of threads count up from 1; those of pool orders have the top bit.
constexpr std::uint64_t OrderBit = std::uint64_t{1} << 63;

std::uint64_t NewThreadSequence()
{
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

thread_local const std::uint64_t t_threadSequence = NewThreadSequence();
thread_local std::uint64_t t_sequence = 0; // 0: the thread's own
}

std::uint64_t CurrentSequence()
{
    return t_sequence != 0 ? t_sequence : t_threadSequence;
}

std::uint64_t OrderSequence(std::uint32_t scheduleId)
{
    return OrderBit | scheduleId;
}

SequenceScope::SequenceScope(std::uint64_t sequence) : m_previous(t_sequence)
{
    t_sequence = sequence;
}

SequenceScope::~SequenceScope()
{
    t_sequence = m_previous;
}

void ThreadCheckFailed(std::int32_t line, std::string_view file, std::string_view function, std::string_view rule)
{
    std::string message = "Thread check failed: " + std::string(rule);
    if (!function.empty())
        message += " (in " + std::string(function) + ")";
    const Exception failure(line, file, function, message);
    // Straight to stderr's line writer: the trace and the debugger output may
    // be redirected by a test, or be what the broken rule was about.
    os::StandardError().Write(failure.what() + std::string("\n"));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    __sanitizer_print_stack_trace();
#else
    void* frames[64];
    const int count = backtrace(frames, 64);
    std::string stack;
    if (char** names = backtrace_symbols(frames, count))
    {
        for (int i = 0; i < count; ++i)
            stack.append(names[i]).push_back('\n');
        std::free(names);
    }
    os::StandardError().Write(stack);
#endif
    std::abort();
}
}

#endif
