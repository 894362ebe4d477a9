#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/Asio.h"
#include "runtime/Awaitable.h"
#include "vellicor/keys/Bytes.h"
#include "vellicor/local/LocalAddress.h"
#include "vellicor/signin/ProviderEndpoints.h"

namespace vellicor {

class LocalChannel;
struct LocalPlatform;
struct LocalRules;

// Returns the native window over which a sign-in sheet is shown; runs on the main executor. The
// panel fills it in; a Linux desktop signs in through the browser, so nothing asks it yet.
using PresentationAnchor = std::function<std::uint64_t()>;

// Every outside effect of the pairing coordinator, and its time limits, as replaceable values, so
// that its logic runs against substitute hooks and short times. Hooks may be called from the
// coordinator's strand and must be safe to call from any thread.
struct LocalSeams {
    using Jwks = std::function<runtime::Awaitable<Bytes>(std::string provider)>;
    using Identity = std::function<runtime::Awaitable<std::string>(std::string provider, std::string nonce)>;
    using Now = std::function<std::chrono::system_clock::time_point()>;
    using Addresses = std::function<std::vector<std::string>()>;
    using Allow = std::function<bool(const std::string&)>;
    using Networks = std::function<std::vector<LocalAddress::Network>()>;
    using Connect = std::function<runtime::Awaitable<std::shared_ptr<LocalChannel>>(
        std::string host, std::uint16_t port, std::chrono::nanoseconds timeout)>;
    struct Ids {
        Bytes id;
        Bytes key;
    };
    using MakeIds = std::function<Ids()>;
    using OpenBrowser = std::function<runtime::Awaitable<void>(std::string url)>;

    Jwks jwks;          // the provider's published key-set document
    Identity identity;  // one interactive sign-in giving a token that carries the nonce
    Now now;            // the clock of token checks, request expiry and sign-in log lines
    // This device's private addresses, best first. Without the platform's interfaces there are
    // none, so a request fails with "unreachable_same_wifi" until a caller hands some in.
    Addresses addresses;
    Allow allow;        // whether a peer's address may be used (private addresses)
    Networks networks;  // this device's own networks, for the reading side's diagnosis
    Connect connect;    // the reading side's pairing connection
    MakeIds ids;        // a fresh request id and sealing key, 16 random bytes each
    std::chrono::nanoseconds lifetime = std::chrono::seconds(600);
    std::chrono::nanoseconds connectTimeout = std::chrono::seconds(4);
    std::chrono::nanoseconds openWait = std::chrono::seconds(5);
    std::chrono::nanoseconds helloWait = std::chrono::seconds(10);
    std::chrono::nanoseconds takenWait = std::chrono::seconds(20);
    std::chrono::nanoseconds codeWait = std::chrono::seconds(5);
    OpenBrowser openBrowser;  // without a platform browser it refuses with "signin_failed"
    // Apple's web authorisation page, where the browser sign-in begins.
    std::string appleAuthorize = ProviderEndpoints{}.appleAuthorize;
    std::chrono::nanoseconds returnTimeout = std::chrono::seconds(600);
    // The pairing I/O context: the servers' and channels' sockets and timers, and the loopback
    // return server of the browser sign-in.
    runtime::Executor io;

    // The key-set and sign-in hooks and the pairing I/O context; every other field at its
    // default.
    LocalSeams(Jwks jwks, Identity identity, runtime::Executor io);

    // The live hooks: key sets from a new cache over the platform's HTTP session, the native
    // Apple sheet or Google's web sign-in, the system clock, the platform's interfaces, channels
    // on its I/O context and its browser.
    static LocalSeams live(const LocalRules& rules, PresentationAnchor anchor, const LocalPlatform& platform);

    // Two independent 16-byte values from the system's secure random generator.
    static Ids randomIds();
};

}  // namespace vellicor
