/*
 * Enforces a size limit and a deadline on one libcurl transfer by installing itself as the
 * handle's write and progress callbacks. OnBody checks and counts bytes and forwards them to the
 * sink. OnProgress starts the clock on its first call, checks the deadline on later calls, then
 * forwards progress. Both record in m_stop which limit ended the transfer, so Failure can name it
 * after curl_easy_perform returns.
 */
#include "transfer/TransferBounds.h"

#include <algorithm>
#include <exception>

namespace transfer
{
namespace
{
std::string DurationText(std::chrono::milliseconds duration)
{
    // 30000 ms reads as "30 s"; 1500 ms stays "1500 ms".
    if (duration.count() % 1000 == 0)
        return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}
}

TransferBounds::TransferBounds(TransferLimits limits, TransferClock clock)
    : m_limits(limits), m_clock(clock ? std::move(clock) : TransferClock(&std::chrono::steady_clock::now))
{}

void TransferBounds::Install(CURL* handle, Sink sink, Progress progress)
{
    m_sink = std::move(sink);
    m_progress = std::move(progress);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &TransferBounds::OnBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &TransferBounds::OnProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    // libcurl writes its error text into this member buffer, which is one reason the object must
    // not move while the handle is in use.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, m_error);
    // Lets libcurl refuse a body whose announced size is over the limit before any of it arrives;
    // OnBody covers bodies whose size is not announced.
    if (m_limits.maxBodyBytes > 0)
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_limits.maxBodyBytes));
}

std::size_t TransferBounds::OnBody(char* data, std::size_t size, std::size_t count, void* self)
{
    auto& bounds = *static_cast<TransferBounds*>(self);
    const std::size_t bytes = size * count;
    // Subtracting from the limit, rather than adding to the count, cannot overflow, because
    // m_received never passes the limit. With limit 100, 90 received and a piece of 20: 20 > 10,
    // so the transfer stops and the piece is not handed on.
    if (bounds.m_limits.maxBodyBytes > 0 && bytes > bounds.m_limits.maxBodyBytes - bounds.m_received)
    {
        bounds.m_stop = Stop::BodyTooLarge;
        return 0; // a short count ends the transfer
    }
    // Exceptions are caught here because they must not pass through libcurl's C code.
    try
    {
        if (bounds.m_sink && !bounds.m_sink(data, bytes))
            return 0;
    }
    catch (const std::exception&)
    {
        return 0; // out of memory or a failing sink: the transfer fails as a write error
    }
    bounds.m_received += bytes;
    return bytes;
}

int TransferBounds::OnProgress(void* self, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t)
{
    auto& bounds = *static_cast<TransferBounds*>(self);
    const auto now = bounds.m_clock();
    if (!bounds.m_started)
    {
        // The first report only marks the start, so the deadline counts from when libcurl begins
        // reporting, not from construction.
        bounds.m_started = true;
        bounds.m_start = now;
    }
    else if (bounds.m_limits.deadline.count() > 0 && now - bounds.m_start >= bounds.m_limits.deadline)
    {
        bounds.m_stop = Stop::DeadlinePassed;
        return 1; // ends the transfer
    }
    if (!bounds.m_progress)
        return 0;
    try
    {
        // Both values are clamped at 0 so that a negative curl_off_t cannot wrap to a huge
        // unsigned number.
        const bool goOn = bounds.m_progress(static_cast<std::uint64_t>(std::max<curl_off_t>(expected, 0)),
            static_cast<std::uint64_t>(std::max<curl_off_t>(received, 0)));
        return goOn ? 0 : 1;
    }
    catch (const std::exception&)
    {
        return 1; // a failing progress report ends the transfer as an abort
    }
}

std::string TransferBounds::Failure(CURLcode result) const
{
    // CURLE_FILESIZE_EXCEEDED covers libcurl's own refusal based on the announced size, where
    // OnBody never ran.
    if (m_stop == Stop::BodyTooLarge || result == CURLE_FILESIZE_EXCEEDED)
        return "the answer is larger than the " + std::to_string(m_limits.maxBodyBytes) + " bytes allowed";
    if (m_stop == Stop::DeadlinePassed)
        return "no complete answer within " + DurationText(m_limits.deadline);
    // The error buffer, when libcurl has filled it, is more specific than the generic text for the
    // code.
    return m_error[0] ? m_error : curl_easy_strerror(result);
}
}
