#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "runtime/Asio.h"
#include "runtime/Clock.h"
#include "runtime/OneShot.h"
#include "runtime/Task.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/signin/SystemBrowser.h"
#include "vellicor/signin/WebAuthCallbacks.h"

namespace vellicor {

// A web authentication session: opens a start address in the user's browser and waits for the
// one callback address of the application's own scheme. On a Linux desktop the browser is the
// system browser, and the callback arrives through the application's scheme handler (a second
// invocation with the address hands it to the running instance), which delivers it to
// `WebAuthCallbacks`. The session shares the browser's sign-in state; nothing is private.
class WebAuthSession : public std::enable_shared_from_this<WebAuthSession> {
public:
    struct Environment {
        runtime::Executor main;  // where the session lives and finishes
        std::shared_ptr<SystemBrowser> browser;
        std::shared_ptr<WebAuthCallbacks> callbacks;
        std::chrono::nanoseconds watchdog = std::chrono::seconds(600);
        runtime::Sleeper sleep;  // empty: runtime::sleep
    };

    // Returns the callback address. Throws VellicorError "signin_failed" when the browser cannot
    // be opened (or the environment has no browser or inbox), "return_not_received" when nothing
    // came back within the watchdog time, and "signin_cancelled" when the calling task is
    // cancelled (here the app cancelling is how the user closes the sign-in).
    static runtime::Awaitable<std::string> run(std::string url, std::string scheme, Environment env);

private:
    using Result = std::variant<std::string, VellicorError>;

    explicit WebAuthSession(Environment env) : env_(std::move(env)) {}

    // The steps, holding the session until they end.
    static runtime::Awaitable<std::string> steps(std::shared_ptr<WebAuthSession> self, std::string url,
                                                 std::string scheme);
    runtime::Awaitable<std::string> begin(std::string url, std::string scheme);
    void finish(Result result);

    Environment env_;
    std::optional<runtime::OneShot<std::string>> continuation_;
    WebAuthCallbacks::Registration session_;
    runtime::Task<void> watchdog_;
};

}  // namespace vellicor
