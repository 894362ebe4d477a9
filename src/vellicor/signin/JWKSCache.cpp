/*
 * Serves each provider's key-set document from a map while its download is younger than kFreshFor,
 * and otherwise downloads it again and stores it with the clock's current time. The map is read in
 * fresh and written in store, and both run on the cache's strand through runOn; the HTTP request
 * runs between them, off the strand. The State sits behind a shared_ptr that each call copies, so
 * a call in flight keeps the session, clock and map alive even if the JWKSCache object goes away.
 */
#include "vellicor/signin/JWKSCache.h"

#include <optional>

#include "runtime/RunOn.h"
#include "vellicor/keys/VellicorError.h"

namespace vellicor {

JWKSCache::JWKSCache(std::shared_ptr<HttpSession> session, runtime::Executor executor, WallClock clock,
                     ProviderEndpoints endpoints)
    : state_(std::make_shared<State>(State{asio::make_strand(std::move(executor)),
                                           std::move(session),
                                           clock ? std::move(clock) : WallClock(&std::chrono::system_clock::now),
                                           std::move(endpoints),
                                           {}})) {}

runtime::Awaitable<Bytes> JWKSCache::keys(std::string provider) {
    // The copy keeps the State alive across every suspension below.
    auto state = state_;
    auto lookup = runtime::runOn(state->strand, fresh(state, provider));
    if (auto hit = co_await std::move(lookup)) co_return std::move(*hit);

    HttpRequest request;
    request.method = "GET";
    // Any provider text other than "apple" fetches Google's certificates, yet it is cached under
    // its own text.
    request.url = provider == "apple" ? state->endpoints.appleKeys : state->endpoints.googleCerts;
    // The session is asked to cap the body; the size is checked again after the answer arrives.
    request.maxBodyBytes = kMaxDocumentBytes;

    std::optional<HttpResponse> response;
    try {
        response = co_await state->session->send(std::move(request));
    } catch (...) {
        // No connection, time-out, cancellation, an over-long or broken body: all "network".
    }
    if (!response || response->status != 200) throw VellicorError("network");
    if (response->body.size() > kMaxDocumentBytes) throw VellicorError("network");

    Bytes data(response->body.begin(), response->body.end());
    // Only a complete 200 answer within the size limit reaches the store; the caller still gets
    // its own copy of the bytes.
    auto storing = runtime::runOn(state->strand, store(state, std::move(provider), data));
    co_await std::move(storing);
    co_return data;
}

runtime::Awaitable<std::optional<Bytes>> JWKSCache::fresh(std::shared_ptr<State> state, std::string provider) {
    auto it = state->cache.find(provider);
    // An entry whose time lies ahead (the clock was set back) counts as fresh.
    if (it != state->cache.end() && state->clock() - it->second.at < kFreshFor) co_return it->second.data;
    co_return std::nullopt;
}

runtime::Awaitable<void> JWKSCache::store(std::shared_ptr<State> state, std::string provider, Bytes data) {
    state->cache[provider] = Entry{std::move(data), state->clock()};
    co_return;
}

}  // namespace vellicor
