// Managing a membership: invitations, roles, removal, the member's view, leaving and deleting,
// and replacing the membership's recovery material.

#include "vellicor/keys/JsonRead.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/team/TeamClient.h"

namespace vellicor {

namespace {

struct InviteList {
    std::vector<TeamInviteInfo> invites;

    // A missing "invites" array, or any element that does not read, makes the whole list
    // unreadable; an empty array gives an empty list.
    static std::optional<InviteList> fromJson(const nlohmann::json& value) {
        if (!value.is_object()) return std::nullopt;
        auto it = value.find("invites");
        if (it == value.end() || !it->is_array()) return std::nullopt;
        InviteList list;
        for (const auto& element : *it) {
            auto info = TeamInviteInfo::fromJson(element);
            if (!info) return std::nullopt;
            list.invites.push_back(std::move(*info));
        }
        return list;
    }
};

struct ReplaceAnswer {
    std::string entry;

    static std::optional<ReplaceAnswer> fromJson(const nlohmann::json& value) {
        try {
            // "entry" must be present as a text; any read failure gives no answer.
            return ReplaceAnswer{jsonread::textMember(value, "entry")};
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
};

}  // namespace

runtime::Awaitable<TeamInvite> TeamClient::invite(std::string team) {
    auto self = shared_from_this();
    // Every management call loads this device's stored key for the team ("not_member" without one)
    // and signs its request with that key.
    auto held = co_await teamKey(team);
    auto posting = post<TeamInvite>("team/invite", nlohmann::json::object(), std::move(held.key));
    co_return co_await std::move(posting);
}

runtime::Awaitable<void> TeamClient::revokeInvite(std::string team, std::string id) {
    auto self = shared_from_this();
    auto held = co_await teamKey(team);
    auto posting = post<Empty>("team/invite/revoke", {{"id", id}}, std::move(held.key));
    co_await std::move(posting);
}

runtime::Awaitable<std::vector<TeamInviteInfo>> TeamClient::listInvites(std::string team) {
    auto self = shared_from_this();
    auto held = co_await teamKey(team);
    auto posting = post<InviteList>("team/invite/list", nlohmann::json::object(), std::move(held.key));
    auto list = co_await std::move(posting);
    co_return std::move(list.invites);
}

runtime::Awaitable<void> TeamClient::setRole(std::string team, std::string member, TeamRole role) {
    auto self = shared_from_this();
    auto held = co_await teamKey(team);
    // The role goes into the body through TeamRole's JSON conversion.
    auto posting = post<Empty>("team/role", {{"member", member}, {"role", role}}, std::move(held.key));
    co_await std::move(posting);
}

runtime::Awaitable<void> TeamClient::remove(std::string team, std::string member) {
    auto self = shared_from_this();
    auto held = co_await teamKey(team);
    auto posting = post<Empty>("team/remove", {{"member", member}}, std::move(held.key));
    co_await std::move(posting);
}

runtime::Awaitable<bool> TeamClient::leave(std::string team) {
    auto self = shared_from_this();
    // leave and deleteTeam share drop and differ only in the route.
    auto dropping = drop("team/leave", std::move(team));
    co_return co_await std::move(dropping);
}

runtime::Awaitable<bool> TeamClient::deleteTeam(std::string team) {
    auto self = shared_from_this();
    auto dropping = drop("team/delete", std::move(team));
    co_return co_await std::move(dropping);
}

runtime::Awaitable<bool> TeamClient::drop(std::string route, std::string team) {
    // The local key is used for the request and forgotten only after the service has answered with
    // success.
    auto held = co_await teamKey(team);
    auto posting = post<Deleted>(std::move(route), nlohmann::json::object(), std::move(held.key));
    const auto answer = co_await std::move(posting);
    // The service has acted: the device is no member any more, whatever "deleted" says. A
    // failure to forget keeps the cached data keys, so nothing is half-dropped.
    auto forgetting = offload([this, &team] { keys_.forget(team); });
    co_await std::move(forgetting);
    dataKeyList_.wipe(team);
    // A missing "deleted" member reads as false.
    co_return answer.deleted.value_or(false);
}

runtime::Awaitable<TeamMe> TeamClient::me(std::string team) {
    auto self = shared_from_this();
    auto held = co_await teamKey(team);
    auto posting = post<TeamMe>("team/me", nlohmann::json::object(), std::move(held.key));
    co_return co_await std::move(posting);
}

runtime::Awaitable<std::string> TeamClient::cancelRecovery(std::string team, TeamProof proof) {
    auto self = shared_from_this();
    // cancelRecovery and rekey differ only in op, which enters the bound string, and in the route.
    auto replacing = replace("cancel", "team/cancel-recovery", std::move(team), std::move(proof));
    co_return co_await std::move(replacing);
}

runtime::Awaitable<std::string> TeamClient::rekey(std::string team, TeamProof proof) {
    auto self = shared_from_this();
    auto replacing = replace("rekey", "team/rekey", std::move(team), std::move(proof));
    co_return co_await std::move(replacing);
}

runtime::Awaitable<std::string> TeamClient::replace(std::string op, std::string route, std::string team,
                                                    TeamProof proof) {
    check(proof);
    // Unlike enrolment, no key is made here; the device's current key signs the request and is
    // also the key the new recovery material names.
    auto held = co_await teamKey(team);
    const auto keyText = Keyholes::publicKeyText(held.key.publicKey());
    // A fresh nonce stands in for the link secret in the bound string and is sent with the
    // request, tying the material to this request.
    const auto nonce = Keyholes::newNonce();
    auto sealing = sealed(proof, op, team, held.membership.nameHash, nonce, keyText, keyText);
    const auto material = co_await std::move(sealing);
    auto posting = post<ReplaceAnswer>(std::move(route), Enrol::of(material).toJson(), std::move(held.key), nonce);
    const auto answer = co_await std::move(posting);
    // The service's new entry text is returned to the caller.
    co_return answer.entry;
}

}  // namespace vellicor
