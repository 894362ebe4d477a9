// Every reader of what the account service answers the team client: the team records, the
// error body, and the membership record the key store keeps.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vellicor/keys/ErrorBody.h"
#include "vellicor/team/TeamInvite.h"
#include "vellicor/team/TeamInviteInfo.h"
#include "vellicor/team/TeamJoined.h"
#include "vellicor/team/TeamKeys.h"
#include "vellicor/team/TeamMe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellicor;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)ErrorBody::read(text);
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
