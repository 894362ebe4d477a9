#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace quillon::platform {

// The second invocation's end of the scheme-handler path (see SchemeCallbackServer): hands one
// callback address to the running instance. Blocking, for use before any event loop runs.
struct SchemeCallbackClient {
    enum class Delivery {
        Taken,       // a waiting sign-in took the address
        NotWaiting,  // the instance runs, but no sign-in waits for that address
        NoInstance,  // nothing serves the socket
        Failed,      // the exchange broke off, timed out, or the peer is another user
    };

    // An instance on its way out holds the request until it has ended (NoInstance) or serves
    // again after all; `timeout` bounds that wait too.
    static Delivery deliver(const std::string& socketPath, std::string_view url,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // One exchange, for a caller that decides itself what follows an ending instance.
    enum class Answer {
        taken,
        notWaiting,
        ended,     // the instance was on its way out and has let the request go since
        noServer,  // nobody listens at the socket (none there, or one left behind)
        failed,    // the exchange broke off or timed out, or the peer is another user
    };
    // `unanswered` is called once, on this thread, should no answer have come by `patience`
    // (an instance that holds the request while it ends, or one that hangs); the exchange then
    // goes on until the deadline.
    static Answer ask(const std::string& socketPath, std::string_view message,
                      std::chrono::steady_clock::time_point deadline,
                      std::chrono::steady_clock::time_point patience = std::chrono::steady_clock::time_point::max(),
                      const std::function<void()>& unanswered = {});
};

}  // namespace quillon::platform
