#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/team/FakeTeamService.h"

namespace fakes {

// The team service's own rules, as the fake keeps them in memory (the real service's rules
// are its business; these are only enough to run the client's flows end to end):
// - "team/create" makes a team with a link secret and data key 1; "team/claim" takes a team a
//   test made claimable with its ticket; "team/join" needs the link secret. Every enrolment's
//   Add must be signed by its recovery key for the request's own key, and a provider proof's
//   token must carry the nonce tied to the operation, its reference and that key.
// - Members are named by their entry ids; representatives and administrators invite, change
//   roles and remove. Removing a member adds a new data key, so it can open nothing new.
// - Recovery finds the member by name hash through the link secret or a replacement token,
//   checks the password verifier or the token's subject, hands back the sealed recovery key,
//   and "keys/accept" adds the new device key vouched for by that recovery key; "keys/others",
//   signed by the recovery key, drops the member's other device keys.
// Identity tokens are read, not verified: "x.<base64url JSON with sub and nonce>.y".
class FakeTeamState {
public:
    explicit FakeTeamState(std::string appId = "quillon");

    // Installs the routes on the service (and "team/qr" as its one unsigned route).
    void attach(FakeTeamService& service);

    FakeTeamService::Outcome route(const std::string& route, const nlohmann::json& body,
                                   const FakeTeamService::Seen& seen);

    // --- What tests arrange and look at ------------------------------------------------------
    void addClaimable(const std::string& team, const std::string& ticket);
    std::optional<std::string> teamLink(const std::string& team) const;  // "vct1:team.q"
    std::int64_t rotateDataKey(const std::string& team);                 // the new number
    std::vector<std::string> memberEntries(const std::string& team) const;
    std::vector<std::string> deviceKeys(const std::string& team, const std::string& entry) const;
    bool teamExists(const std::string& team) const;

    // A token as the fake reads it.
    static std::string token(const std::string& subject, const std::string& nonce);
    // localNonce("vct1", id) as the fake computes it.
    static std::string nonceFor(const std::string& id);

private:
    using Outcome = FakeTeamService::Outcome;

    struct Member {
        std::string entry;
        std::string role;
        std::string nameHash;
        std::vector<std::string> keys;  // device keys, oldest first
        std::string kind;
        std::string v;
        std::string kauth;
        std::string subject;
        std::string rblob;
        std::string rpub;
    };
    struct Invite {
        std::string secret;
        std::string by;
        std::int64_t created;
    };
    struct Team {
        std::string q;
        std::vector<Member> members;
        std::map<std::string, Invite> invites;
        std::map<std::int64_t, std::string> dataKeys;
    };
    struct Where {
        std::string team;
        std::string entry;
    };

    Outcome enrol(const std::string& op, const nlohmann::json& body, const FakeTeamService::Seen& seen);
    Outcome asMember(const std::string& route, const nlohmann::json& body, const FakeTeamService::Seen& seen);
    Outcome recovery(const std::string& route, const nlohmann::json& body, const FakeTeamService::Seen& seen);
    // The proof members of an enrolment or replacement body, checked and stored in `member`;
    // an error text when they do not check out.
    std::optional<std::string> takeMaterial(const nlohmann::json& body, const std::string& key, const std::string& op,
                                            const std::string& q, Member& member);
    Member* memberOf(const std::string& key, Team** team = nullptr);
    Member* find(Team& team, const std::string& entry);
    static std::int64_t addDataKey(Team& team);
    std::string newEntry();
    std::string random16();

    const std::string appId_;
    mutable std::mutex mutex_;
    std::map<std::string, Team> teams_;
    std::map<std::string, std::string> claimable_;  // team -> ticket
    std::map<std::string, Where> byKey_;
    std::map<std::string, Where> pendingAccept_;  // new device key -> membership being recovered
    std::map<std::string, std::pair<std::string, std::string>> replacements_;  // token -> (team, key)
    int counter_ = 0;
};

}  // namespace fakes
