#pragma once

#include <string>

namespace quillon::app {

// One host per user. The running host serves the sign-in return socket in the user's runtime
// directory; a later start sends this request over that socket, so the host the user already has
// brings its panel forward instead of a second host (a second controller on the same keyring,
// and a second helper with the same device key) being built beside it.
struct RunningHost {
    // What a later start sends. Never a sign-in return address: those carry a scheme.
    static constexpr const char* showPanelRequest = "show-panel";

    enum class Answer {
        shown,    // the running host took the request
        noHost,   // nothing serves the socket (none was made, or the host that made it is gone)
        refused,  // something serves it but did not take the request, or did not answer in time
    };

    // Blocking, for use before any event loop runs. A host whose quit has begun holds the
    // request until it has ended (noHost: this start takes its place) or, its quit refused,
    // serves again (shown).
    static Answer askToShowPanel(const std::string& socketPath);
};

}  // namespace quillon::app
