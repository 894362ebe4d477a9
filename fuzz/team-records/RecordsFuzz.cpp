// Every reader of what the account service answers the team client outside its operations: the
// team records, the error body, the membership record the key store keeps, a "vcd1" record from
// another member device and a sealed recovery key.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vellicor/keys/ErrorBody.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/team/TeamDataKeys.h"
#include "vellicor/team/TeamInvite.h"
#include "vellicor/team/TeamInviteInfo.h"
#include "vellicor/team/TeamJoined.h"
#include "vellicor/team/TeamKeys.h"
#include "vellicor/team/TeamMe.h"
#include "vellicor/team/TeamRecoveryKey.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellicor;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)ErrorBody::read(text);
    static TeamDataKeys* const keys = [] {
        auto* k = new TeamDataKeys("quillon");
        TeamDataKeys::KeySet set;
        for (std::int64_t n = 1; n <= 2; ++n) set[n] = std::make_shared<TeamSecret>(Bytes(32, std::uint8_t(n)));
        k->replace("team", std::move(set));
        return k;
    }();
    try {
        (void)keys->open("team", "ctx", text);
    } catch (const VellicorError&) {
    }
    try {
        (void)TeamRecoveryKey::unlockR("quillon", {}, std::string(text), Bytes(32, 7), "team", "rpub");
    } catch (const VellicorError&) {
    }
    (void)TeamKeys::Membership::decode({data, size});
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return 0;
    (void)TeamJoined::fromJson(j);
    (void)TeamInvite::fromJson(j);
    (void)TeamInviteInfo::fromJson(j);
    (void)TeamMember::fromJson(j);
    (void)TeamMe::fromJson(j);
    return 0;
}
