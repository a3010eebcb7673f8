#pragma once

#include "transfer/TransferBounds.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Patchwell
{
// One transfer; each callback is optional.
struct HttpRequest
{
    std::string url;
    // A body kept in memory (no sink) that passes limits.maxBodyBytes fails
    // the transfer, and no completion sees any of it; any transfer fails once
    // limits.deadline has passed on the clock (the steady clock when empty).
    transfer::TransferLimits limits;
    transfer::TransferClock clock;
    // Bytes received so far and bytes announced by "Content-Length" (0 while unknown).
    std::function<void(std::uint64_t received, std::uint64_t expected)> progress;
    // When set, each piece of the body goes here as it arrives and none of it
    // is kept; false aborts the transfer.
    std::function<bool(std::string_view piece)> sink;
    // The whole body (empty when a sink took it), after a successful transfer only.
    std::function<void(const std::string& body)> completion;
    // Asked whenever data arrives and about once a second while none does;
    // true ends the transfer at once as a failure ("stopped").
    std::function<bool()> stopRequested;
};

// Fetches the URL into memory, following redirects, http and https only. A
// failed transfer or a status outside 200-299 returns false with the reason in
// `error` and runs no completion. Called from one thread: the fetches of the
// process take turns on one connection, kept open between them.
bool HttpFetch(const HttpRequest& request, std::string* error = nullptr);
}
