#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/Awaitable.h"

namespace vellicor {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::optional<std::string> body;
    std::chrono::milliseconds timeout{60'000};
    // A body longer than this ends the transfer with HttpTransportError; none: no bound.
    std::optional<std::size_t> maxBodyBytes;
};

struct HttpResponse {
    long status = 0;
    HttpHeaders headers;  // names as received; compare case-insensitively
    std::string body;

    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

// The service was not reached or the exchange broke off (DNS, connect, TLS, time-out, reset,
// a body over its bound). Redirects are never followed: a 3xx comes back as a response.
class HttpTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One HTTP exchange at a time per call; implementations are safe to call from any coroutine.
// Cancelling the awaiting coroutine aborts the transfer and throws runtime::Cancelled.
class HttpSession {
public:
    virtual ~HttpSession() = default;
    virtual runtime::Awaitable<HttpResponse> send(HttpRequest request) = 0;
};

}  // namespace vellicor
