#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace transfer
{
// The clock a transfer's deadline is read from; tests move it to cross long deadlines.
using TransferClock = std::function<std::chrono::steady_clock::time_point()>;

// What one kind of transfer may take, besides the low-speed abort that every
// handle has. Each caller picks its own figures, far above what its real
// servers send, and says why next to them.
struct TransferLimits
{
    // Body bytes the caller takes; 0 for no limit (a body that goes to disk
    // as it arrives and whose size nobody knows beforehand).
    std::uint64_t maxBodyBytes = 0;
    // How long the whole transfer may take, from its start to its last byte,
    // whatever it moves meanwhile; zero for no deadline.
    std::chrono::milliseconds deadline{0};
};

// Keeps one transfer inside its limits. Install takes over the handle's write,
// progress and error-text options and hands the body on to the caller:
// - an answer that announces a larger body than maxBodyBytes is refused before
//   any of it arrives; one that grows past it ends at the piece that would
//   pass it, and that piece is not handed on;
// - the transfer ends once the deadline has passed on the clock, counted from
//   the transfer's first progress report (a transfer waiting in its caller's
//   queue has not started). libcurl reports progress at least once a second,
//   also while nothing arrives.
// Both end the transfer with a failure whose text Failure gives. The object
// must outlive the transfer and stay where it is; one thread at a time.
class TransferBounds
{
public:
    // Takes each piece of the body; false fails the transfer as a write error.
    using Sink = std::function<bool(const char* data, std::size_t size)>;
    // The announced body size (0 while unknown) and the bytes received so far;
    // false ends the transfer at once (CURLE_ABORTED_BY_CALLBACK, no limit named).
    using Progress = std::function<bool(std::uint64_t expected, std::uint64_t received)>;

    enum class Stop
    {
        None,
        BodyTooLarge,
        DeadlinePassed,
    };

    explicit TransferBounds(TransferLimits limits, TransferClock clock = {});
    TransferBounds(const TransferBounds&) = delete;
    TransferBounds& operator=(const TransferBounds&) = delete;

    void Install(CURL* handle, Sink sink, Progress progress = {});

    const TransferLimits& Limits() const { return m_limits; }
    // Which limit ended the transfer, if one did.
    Stop StoppedBy() const { return m_stop; }
    // Body bytes handed to the sink.
    std::uint64_t Received() const { return m_received; }
    // Why a transfer with that result failed: the limit or the deadline that
    // ended it, else libcurl's own text.
    std::string Failure(CURLcode result) const;

private:
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
    static int OnProgress(void* self, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t);

    TransferLimits m_limits;
    TransferClock m_clock;
    Sink m_sink;
    Progress m_progress;
    bool m_started = false;
    std::chrono::steady_clock::time_point m_start;
    std::uint64_t m_received = 0;
    Stop m_stop = Stop::None;
    char m_error[CURL_ERROR_SIZE] = {};
};
}
