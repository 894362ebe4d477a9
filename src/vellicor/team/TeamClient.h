#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/crypto/P256PrivateKey.h"
#include "runtime/Asio.h"
#include "runtime/BlockingPool.h"
#include "runtime/Clock.h"
#include "vellicor/keys/ErrorBody.h"
#include "vellicor/keys/HttpSession.h"
#include "vellicor/keys/PassStore.h"
#include "vellicor/team/TeamKeys.h"
#include "vellicor/team/TeamSecret.h"
#include "vellicor/team/TeamTransport.h"

namespace vellicor {

// The client of the account service's team endpoints for one application id. Every signed
// team operation reaches the service through one signed request (TeamTransport); the device's
// per-team keys live in the secret store it is given (TeamKeys).
//
// Threads: the client has no executor of its own. Its operations run on the caller's
// coroutine, may run concurrently, and hop to the blocking pool for store access; an operation
// under way keeps the client alive (so it is always held by a std::shared_ptr, see `create`).
class TeamClient : public std::enable_shared_from_this<TeamClient> {
    struct Passkey {};

public:
    using PrivateKey = quillon::platform::P256PrivateKey;
    using ErrorBody = vellicor::ErrorBody;
    using OnSecret = std::function<void(std::shared_ptr<TeamSecret>)>;

    // The record without members: written as {}, and read from any answer that is JSON.
    struct Empty {
        static std::optional<Empty> fromJson(const nlohmann::json&) { return Empty{}; }
    };

    // Fails with "bad_request" for an app id the registry refuses or an origin without an
    // audience. `origin` is the full base under which the "team/" and "keys/" routes lie.
    // `session` is the platform's HTTP session (never following redirects); `clock` gives
    // milliseconds since 1970; store access runs on `pool`.
    static std::shared_ptr<TeamClient> create(std::string origin, std::string appId, std::shared_ptr<PassStore> store,
                                              std::shared_ptr<HttpSession> session,
                                              runtime::WallNowMillis clock = runtime::wallNowMillis,
                                              runtime::BlockingPool* pool = &runtime::BlockingPool::shared());

    TeamClient(Passkey, std::string origin, std::string appId, std::shared_ptr<PassStore> store,
               std::shared_ptr<HttpSession> session, runtime::WallNowMillis clock, runtime::BlockingPool* pool);
    TeamClient(const TeamClient&) = delete;
    TeamClient& operator=(const TeamClient&) = delete;

    const std::string& base() const { return transport_.base(); }
    const std::string& audience() const { return transport_.audience(); }
    const std::string& appId() const { return transport_.appId(); }
    TeamKeys& keys() { return keys_; }

    // The `Vellicor-Key` value for a request the caller sends itself with exactly this method,
    // URL and body, signed with this device's key for the team; none when the URL is not at
    // this client's origin, the device holds no key for the team, or signing fails. Sends
    // nothing; reads the secret store on the calling thread.
    std::optional<std::string> header(const std::string& team, std::string_view method, std::string_view url,
                                      std::string_view body);

    // Follows the service's clock from now on (milliseconds since 1970).
    void useServerTime(std::int64_t now);

    // Told of every TeamSecret the client makes, on the thread that makes it, with no lock
    // held. Set it before operations start on other threads.
    OnSecret onSecret;

private:
    // The signed team request of every operation, its answer read as `Record`.
    template <class Record>
    runtime::Awaitable<Record> post(std::string route, nlohmann::json body, PrivateKey key,
                                    std::optional<std::string> nonce = std::nullopt);

    TeamTransport transport_;
    TeamKeys keys_;
    runtime::BlockingPool* pool_;
};

template <class Record>
runtime::Awaitable<Record> TeamClient::post(std::string route, nlohmann::json body, PrivateKey key,
                                            std::optional<std::string> nonce) {
    auto sending = transport_.post(std::move(route), std::move(body), std::move(key), std::move(nonce));
    auto answer = co_await std::move(sending);
    co_return readAnswer<Record>(answer);
}

}  // namespace vellicor
