#include "vellicor/team/TeamClient.h"

#include "vellicor/keys/KeyholeClient.h"

namespace vellicor {

std::shared_ptr<TeamClient> TeamClient::create(std::string origin, std::string appId, std::shared_ptr<PassStore> store,
                                               std::shared_ptr<HttpSession> session, runtime::WallNowMillis clock,
                                               runtime::BlockingPool* pool) {
    return std::make_shared<TeamClient>(Passkey{}, std::move(origin), std::move(appId), std::move(store),
                                        std::move(session), std::move(clock), pool);
}

TeamClient::TeamClient(Passkey, std::string origin, std::string appId, std::shared_ptr<PassStore> store,
                       std::shared_ptr<HttpSession> session, runtime::WallNowMillis clock, runtime::BlockingPool* pool)
    : transport_(std::move(origin), appId, std::move(session), std::move(clock)),
      keys_(std::move(store), appId),
      pool_(pool) {}

std::optional<std::string> TeamClient::header(const std::string& team, std::string_view method, std::string_view url,
                                              std::string_view body) {
    // The origin is checked before the store is read, so a foreign URL costs no store access.
    const auto audience = homeAudience(url);
    if (!audience || *audience != transport_.audience()) return std::nullopt;
    try {
        const auto held = keys_.key(team);
        return transport_.header(held.key, method, url, body);
    } catch (...) {
        return std::nullopt;
    }
}

void TeamClient::useServerTime(std::int64_t now) { transport_.useServerTime(now); }

}  // namespace vellicor
