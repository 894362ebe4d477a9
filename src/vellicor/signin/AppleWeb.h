#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/Awaitable.h"
#include "vellicor/signin/AppleWebRules.h"
#include "vellicor/signin/LoopbackReturn.h"
#include "vellicor/signin/ProviderEndpoints.h"
#include "vellicor/signin/SystemBrowser.h"

namespace vellicor {

// Sign in with Apple through the user's default browser: a loopback return server receives the
// fields that the account service's Apple return page forwards, and they become the identity
// token or an error. The token is not verified here.
struct AppleWeb {
    using OpenBrowser = std::function<runtime::Awaitable<void>(std::string url)>;
    using Now = std::function<std::chrono::system_clock::time_point()>;
    using Log = std::function<void(std::string line)>;

    // Returns the identity token. Throws VellicorError (status 0): "signin_failed" (no loopback
    // server, an Apple error, or no token), "bad_request" (no authorisation address),
    // "return_not_received" (nothing within `timeout`), "signin_cancelled" (the user cancelled at
    // Apple); an error of `openBrowser` passes through unchanged. Cancelling the caller does not
    // end the wait for the return. `network` runs the loopback server; `log` may be empty.
    static runtime::Awaitable<std::string> token(AppleWebRules rules, std::string nonce, OpenBrowser openBrowser,
                                                 std::chrono::nanoseconds timeout, Now now, Log log,
                                                 runtime::Executor network,
                                                 std::string authorizeEndpoint = ProviderEndpoints{}.appleAuthorize);

    // Opens the address in the user's default browser; throws "signin_failed" when the system
    // refuses. The coordinator's default `openBrowser`.
    static runtime::Awaitable<void> openSystemBrowser(std::shared_ptr<SystemBrowser> browser, std::string url);

    // The authorisation address: the endpoint, "?", and the six pairs in their fixed order.
    static std::string authorizationAddress(std::string_view endpoint, const AppleWebRules& rules,
                                            std::string_view state, std::string_view nonce);

    // "vellicor apple return <ISO 8601 time> fields=<names>[ error=<code>|other]".
    static std::string returnLine(const LoopbackReturn::Fields& fields, std::chrono::system_clock::time_point at);

    // The text when it is 1 to 64 bytes of "a"-"z" and "_", else none.
    static std::optional<std::string> errorCode(std::string_view text);
};

}  // namespace vellicor
