#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "runtime/Asio.h"
#include "vellicor/keys/Bytes.h"
#include "vellicor/keys/HttpSession.h"
#include "vellicor/signin/ProviderEndpoints.h"

namespace vellicor {

// The providers' published key sets, each kept for 600 s after its download, so that the token
// checks of one pairing do not each fetch the document again. The cache is read and written only
// on a strand of its own; the download itself runs outside it, so a call waiting for the network
// lets other calls run meanwhile (two misses for the same provider both download, and the one that
// finishes last stays). The HTTP session never follows redirects, so a 3xx
// answer is refused like any other non-200 answer.
class JWKSCache {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr std::chrono::seconds kFreshFor{600};
    static constexpr std::size_t kMaxDocumentBytes = 262144;

    // `clock` empty: the system clock.
    JWKSCache(std::shared_ptr<HttpSession> session, runtime::Executor executor, WallClock clock = {},
              ProviderEndpoints endpoints = {});

    // The key-set document of the provider ("apple" gives Apple's, any other text Google's, kept
    // under that text of its own), as received. Throws VellicorError "network" for every failed
    // fetch; a failure stores nothing and never serves a stale entry in its place.
    runtime::Awaitable<Bytes> keys(std::string provider);

private:
    struct Entry {
        Bytes data;
        std::chrono::system_clock::time_point at;
    };
    struct State {
        asio::strand<runtime::Executor> strand;
        std::shared_ptr<HttpSession> session;
        WallClock clock;
        ProviderEndpoints endpoints;
        std::map<std::string, Entry> cache;  // touched only on the strand
    };

    static runtime::Awaitable<std::optional<Bytes>> fresh(std::shared_ptr<State> state, std::string provider);
    static runtime::Awaitable<void> store(std::shared_ptr<State> state, std::string provider, Bytes data);

    std::shared_ptr<State> state_;
};

}  // namespace vellicor
