#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/xdg/InstanceLock.h"

namespace quillon::app {

// One host per user. Only the holder of the instance lock beside the sign-in return socket
// runs as the host; a later start asks it, over that socket, to bring its panel forward instead
// of a second host (a second controller on the same keyring, and a second helper with the same
// device key) being built beside it.
struct RunningHost {
    // What a later start sends. Never a sign-in return address: those carry a scheme.
    static constexpr const char* showPanelRequest = "show-panel";

    enum class Outcome {
        host,        // this start holds the lock: it is the host
        alone,       // no lock can be had here (`problem` says why): the host runs without one
        shown,       // the running host took the request
        refused,     // the running host did not take the request
        unanswered,  // another host held the lock for the whole bound without answering
    };

    struct Claim {
        Outcome outcome = Outcome::unanswered;
        std::optional<platform::InstanceLock> lock;  // with `host`
        std::string problem;                         // with `alone`
    };

    // How long a start stays silent about a host that has not answered it yet.
    static constexpr std::chrono::seconds answerPatience{1};

    // Takes the lock, or hands over to its holder. A holder that does not listen yet, that is
    // ending, or whose connection breaks is waited for: this start asks again once it serves,
    // and takes its place once it has let the lock go, for at most `bound`. A start that takes
    // the lock while something else still serves the socket (a host whose lock file was removed
    // under it) hands over to that instead. Blocking, for use before any event loop runs.
    // `waiting` is told once, when this start first has to wait, or has had no answer for
    // `answerPatience`.
    static Claim claim(const std::string& socketPath, std::chrono::nanoseconds bound,
                       const std::function<void()>& waiting = {});
};

}  // namespace quillon::app
