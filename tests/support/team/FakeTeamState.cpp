/*
 * Keeps the in-memory state behind the fake team endpoints: teams with their members, invites and
 * numbered data keys, plus maps from device key to member, claim tickets, recovery replacements
 * and keys waiting for acceptance. attach installs route as the service's routes, with "team/qr"
 * unsigned. route takes the state mutex and dispatches to enrolment, recovery or member requests.
 * Member requests are identified only by the header key through byKey_, so every step that adds or
 * drops a device key updates that map along with the member's keys. The public helpers let tests
 * seed claims, read the state and rotate keys, and take the same mutex.
 */
#include "support/team/FakeTeamState.h"

#include <openssl/rand.h>

#include <algorithm>

#include "support/registry/SignedHeaderCheck.h"

namespace fakes {

namespace {

using json = nlohmann::json;
using Outcome = FakeTeamService::Outcome;

Outcome fail(int status, const char* code) { return Outcome{status, {{"error", code}}}; }

// A missing or non-string field reads as empty, so the checks treat it like an empty value.
std::string text(const json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool canonical(const std::string& text, std::size_t size) {
    // True only when the text decodes as base64url to exactly size bytes; an undecodable text
    // fails.
    const auto bytes = SignedHeaderCheck::fromB64u(text);
    return bytes && bytes->size() == size;
}

// The claims of "x.<payload>.y", unverified.
json claimsOf(const std::string& token) {
    // Only the middle part is decoded and parsed, and the signature is never checked. A token with
    // fewer than two dots, an undecodable middle or invalid JSON gives null or a discarded value,
    // which callers reject through is_object.
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    if (first == std::string::npos || second == std::string::npos) return json();
    const auto payload = SignedHeaderCheck::fromB64u(token.substr(first + 1, second - first - 1));
    if (!payload) return json();
    return json::parse(payload->begin(), payload->end(), nullptr, false);
}

// Only these two roles may invite, revoke invites, change roles and remove members.
bool manages(const std::string& role) { return role == "representative" || role == "administrator"; }

}  // namespace

FakeTeamState::FakeTeamState(std::string appId) : appId_(std::move(appId)) {}

void FakeTeamState::attach(FakeTeamService& service) {
    // The lambda captures this, so the state must outlive the service's use of these routes.
    // "team/qr" is answered without a signature.
    service.setRoutes([this](const std::string& route, const json& body,
                             const FakeTeamService::Seen& seen) { return this->route(route, body, seen); },
                      {"team/qr"});
}

std::string FakeTeamState::token(const std::string& subject, const std::string& nonce) {
    // A token whose middle part holds the subject and nonce, with a fixed first part and "sig" as
    // its signature. claimsOf reads only the middle, so this token passes the subject and nonce
    // checks here.
    return "eyJhbGciOiJub25lIn0." + SignedHeaderCheck::b64u(json{{"sub", subject}, {"nonce", nonce}}.dump()) + ".sig";
}

// The nonce a provider token must carry: the base64url SHA-256 of "vct1|" followed by id.
// Enrolment passes an id of the form "op|q|key".
std::string FakeTeamState::nonceFor(const std::string& id) { return SignedHeaderCheck::sha256B64u("vct1|" + id); }

std::string FakeTeamState::random16() {
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    return SignedHeaderCheck::b64u(bytes, sizeof bytes);
}

// Entries and invite ids share one counter, so they are numbered like m1, i2, m3 in the order they
// were created.
std::string FakeTeamState::newEntry() { return "m" + std::to_string(++counter_); }

FakeTeamState::Member* FakeTeamState::find(Team& team, const std::string& entry) {
    for (auto& m : team.members) {
        if (m.entry == entry) return &m;
    }
    return nullptr;
}

FakeTeamState::Member* FakeTeamState::memberOf(const std::string& key, Team** team) {
    // A key maps to a team id and an entry. Either may be stale, so each lookup can fail and give
    // null.
    auto where = byKey_.find(key);
    if (where == byKey_.end()) return nullptr;
    auto t = teams_.find(where->second.team);
    if (t == teams_.end()) return nullptr;
    // team is filled before the member is searched, so it can be set even when null is returned.
    if (team) *team = &t->second;
    return find(t->second, where->second.entry);
}

Outcome FakeTeamState::route(const std::string& route, const json& body, const FakeTeamService::Seen& seen) {
    // Every route runs under the state mutex, which the public helpers also take.
    std::lock_guard guard(mutex_);
    if (route == "team/create" || route == "team/claim" || route == "team/join") {
        // Strips "team/", giving "create", "claim" or "join".
        return enrol(route.substr(5), body, seen);
    }
    if (route == "team/qr") {
        // Anyone holding a team id and an invite secret gets the team's q, which a join must
        // present. The invite is not used up by this lookup.
        auto team = teams_.find(text(body, "team"));
        if (team != teams_.end()) {
            for (const auto& [id, invite] : team->second.invites) {
                if (invite.secret == text(body, "invite")) return {200, {{"q", team->second.q}}};
            }
        }
        return fail(404, "invite_unknown");
    }
    if (route == "team/recover/begin" || route == "team/recover" || route == "keys/accept" || route == "keys/others") {
        return recovery(route, body, seen);
    }
    // Any other route must come from a key that belongs to a member.
    return asMember(route, body, seen);
}

std::optional<std::string> FakeTeamState::takeMaterial(const json& body, const std::string& key, const std::string& op,
                                                       const std::string& q, Member& member) {
    // A missing "add" becomes null, so the at calls below throw and answer "add_invalid", as do
    // fields of the wrong type.
    const auto& add = body.contains("add") ? body["add"] : json();
    try {
        // The add must name the request's own header key with the role child, and addSignedBy must
        // accept its signature by the signer. That signer becomes the member's rpub.
        if (add.at("key") != key || add.at("role") != "child") return "add_not_yours";
        if (!SignedHeaderCheck::addSignedBy(appId_, key, "child", add.at("issued").get<std::int64_t>(),
                                            add.at("signer").get<std::string>(), add.at("s").get<std::string>())) {
            return "add_invalid";
        }
    } catch (...) {
        return "add_invalid";
    }
    const auto kind = text(body, "kind");
    // For every kind, v must decode to 32 bytes and rblob to 60.
    if (!canonical(text(body, "v"), 32) || !canonical(text(body, "rblob"), 60)) return "material_invalid";
    if (kind == "password") {
        if (!canonical(text(body, "kauth"), 32) || body.contains("token")) return "material_invalid";
        member.kauth = text(body, "kauth");
    } else if (kind == "apple" || kind == "google") {
        if (body.contains("kauth")) return "material_invalid";
        const auto claims = claimsOf(text(body, "token"));
        // The token's nonce binds it to this operation, reference and key. For op "join", q "Q"
        // and key "K", it must equal nonceFor("join|Q|K").
        if (!claims.is_object() || claims.value("nonce", "") != nonceFor(op + "|" + q + "|" + key)) {
            return "nonce_mismatch";
        }
        member.subject = claims.value("sub", "");
    } else {
        return "material_invalid";
    }
    // kauth or subject may already be written when a later check fails. Callers pass a fresh or
    // copied member, so such a partial write is discarded.
    member.kind = kind;
    member.v = text(body, "v");
    member.rblob = text(body, "rblob");
    member.rpub = add["signer"].get<std::string>();
    return std::nullopt;
}

Outcome FakeTeamState::enrol(const std::string& op, const json& body, const FakeTeamService::Seen& seen) {
    const auto teamId = text(body, "team");
    // The team id must decode to 16 bytes, and nameHash must be non-empty.
    if (!canonical(teamId, 16) || text(body, "nameHash").empty()) return fail(400, "bad_body");
    // q must be present exactly for join, and ticket exactly for claim. A create carrying q, or a
    // claim without a ticket, is bad_body.
    if (body.contains("q") == (op != "join") || body.contains("ticket") != (op == "claim"))
        return fail(400, "bad_body");
    std::string q;
    if (op == "create") {
        if (teams_.count(teamId)) return fail(409, "team_exists");
        // For create, the reference bound into the token nonce is the request's own header nonce.
        q = seen.nonce;
    } else if (op == "claim") {
        auto it = claimable_.find(teamId);
        // The ticket must equal the one set by addClaimable for this team.
        if (it == claimable_.end() || it->second != text(body, "ticket")) return fail(403, "claim_invalid");
        q = it->second;
    } else {
        auto it = teams_.find(teamId);
        if (it == teams_.end() || it->second.q != text(body, "q")) return fail(403, "link_invalid");
        q = it->second.q;
    }
    Member member;
    // The message is copied into the JSON reply before problem goes out of scope.
    if (auto problem = takeMaterial(body, seen.key, op, q, member)) return fail(403, problem->c_str());
    member.entry = newEntry();
    // Joiners become members, and whoever creates or claims a team becomes its representative.
    member.role = op == "join" ? "member" : "representative";
    member.nameHash = text(body, "nameHash");
    member.keys = {seen.key};
    // A new team gets a fresh random q, distinct from the reference used above, and data key 1. A
    // create or claim also removes any claim ticket for the team.
    if (op != "join") {
        claimable_.erase(teamId);
        Team team;
        team.q = random16();
        addDataKey(team);
        teams_[teamId] = std::move(team);
    }
    // For join the team already exists; for create or claim it was just stored.
    teams_[teamId].members.push_back(member);
    // Re-enrolling with a key already in use points that key at the newer entry.
    byKey_[seen.key] = Where{teamId, member.entry};
    return {200, {{"team", teamId}, {"entry", member.entry}, {"role", member.role}}};
}

Outcome FakeTeamState::asMember(const std::string& route, const json& body, const FakeTeamService::Seen& seen) {
    Team* team = nullptr;
    Member* me = memberOf(seen.key, &team);
    if (!me) return fail(403, "not_member");
    // memberOf succeeded, so this key is present and operator[] inserts nothing.
    const auto teamId = byKey_[seen.key].team;

    if (route == "team/me") {
        json members = json::array();
        for (const auto& m : team->members)
            members.push_back({{"member", m.entry}, {"role", m.role}, {"claimed", true}});
        return {200, {{"team", teamId}, {"entry", me->entry}, {"role", me->role}, {"members", members}}};
    }
    if (route == "team/key") {
        json keys = json::array();
        for (const auto& [n, key] : team->dataKeys) keys.push_back({{"n", n}, {"key", key}});
        return {200, {{"keys", keys}}};
    }
    if (route == "team/invite") {
        if (!manages(me->role)) return fail(403, "forbidden");
        // The invite id takes the next counter value, which is also stored as its creation number.
        const auto id = "i" + std::to_string(++counter_);
        team->invites[id] = Invite{random16(), me->entry, counter_};
        return {200, {{"id", id}, {"team", teamId}, {"secret", team->invites[id].secret}}};
    }
    if (route == "team/invite/revoke") {
        if (!manages(me->role)) return fail(403, "forbidden");
        // erase returns the number removed, which is 0 for an unknown id.
        return team->invites.erase(text(body, "id")) ? Outcome{200, json::object()} : fail(404, "not_found");
    }
    if (route == "team/invite/list") {
        json invites = json::array();
        for (const auto& [id, invite] : team->invites) {
            invites.push_back({{"id", id}, {"member", invite.by}, {"created", invite.created}});
        }
        return {200, {{"invites", invites}}};
    }
    if (route == "team/role" || route == "team/remove") {
        if (!manages(me->role)) return fail(403, "forbidden");
        Member* target = find(*team, text(body, "member"));
        if (!target) return fail(404, "not_found");
        if (route == "team/role") {
            const auto role = text(body, "role");
            if (role != "representative" && role != "administrator" && role != "member") return fail(400, "bad_body");
            target->role = role;
            return {200, json::object()};
        }
        // The removed member's keys leave byKey_, so those keys can no longer act as a member. A
        // new data key is then appended.
        for (const auto& key : target->keys) byKey_.erase(key);
        const auto entry = target->entry;
        std::erase_if(team->members, [&](const Member& m) { return m.entry == entry; });
        addDataKey(*team);
        return {200, {{"removed", entry}}};
    }
    if (route == "team/leave" || route == "team/delete") {
        // Anyone may leave, but only a representative may delete.
        if (route == "team/delete" && me->role != "representative") return fail(403, "forbidden");
        const auto entry = me->entry;
        for (const auto& key : me->keys) byKey_.erase(key);
        std::erase_if(team->members, [&](const Member& m) { return m.entry == entry; });
        // Leaving keeps the team while anyone remains. When the last member leaves, or on delete,
        // every remaining key mapping is dropped and the team is erased.
        if (route == "team/leave" && !team->members.empty()) return {200, json::object()};
        for (const auto& m : team->members) {
            for (const auto& key : m.keys) byKey_.erase(key);
        }
        teams_.erase(teamId);
        return {200, {{"deleted", true}}};
    }
    if (route == "team/cancel-recovery" || route == "team/rekey") {
        // These bodies must not name a team or nameHash, because the member comes from the header
        // key.
        if (body.contains("team") || body.contains("nameHash")) return fail(400, "bad_body");
        const std::string op = route == "team/rekey" ? "rekey" : "cancel";
        // Material is checked on a copy and written back only on success, so a refused rekey
        // leaves the member unchanged. The reference in the token nonce is the request's header
        // nonce.
        Member fresh = *me;
        if (auto problem = takeMaterial(body, seen.key, op, seen.nonce, fresh)) return fail(403, problem->c_str());
        *me = fresh;
        return {200, {{"entry", me->entry}}};
    }
    if (route == "team/recover/authorize") {
        // Allowed only for the caller's own team, and key must decode to 65 bytes. The returned
        // token lets that key start recovery later without q.
        if (text(body, "team") != teamId || !canonical(text(body, "key"), 65)) return fail(400, "bad_body");
        const auto token = random16();
        replacements_[token] = {teamId, text(body, "key")};
        return {200, {{"replacement", token}}};
    }
    return fail(404, "not_found");
}

Outcome FakeTeamState::recovery(const std::string& route, const json& body, const FakeTeamService::Seen& seen) {
    if (route == "keys/accept") {
        // Needs a key that passed team/recover. The pending entry is removed only on success, so a
        // refused accept may be retried.
        auto pending = pendingAccept_.find(seen.key);
        if (pending == pendingAccept_.end()) return fail(403, "not_recovering");
        auto t = teams_.find(pending->second.team);
        Member* member = t == teams_.end() ? nullptr : find(t->second, pending->second.entry);
        if (!member) return fail(404, "not_found");
        const auto add = body.value("add", json::object());
        try {
            // The signer must equal the member's stored rpub, and the signature must verify under
            // it. A missing or mistyped field here answers bad_body, unlike in takeMaterial.
            if (add.at("key") != seen.key || add.at("signer") != member->rpub || add.at("role") != "child" ||
                !SignedHeaderCheck::addSignedBy(appId_, seen.key, "child", add.at("issued").get<std::int64_t>(),
                                                member->rpub, add.at("s").get<std::string>())) {
                return fail(403, "add_invalid");
            }
        } catch (...) {
            return fail(400, "bad_body");
        }
        member->keys.push_back(seen.key);
        byKey_[seen.key] = pending->second;
        pendingAccept_.erase(pending);
        return {200, {{"entry", member->entry}, {"role", "child"}}};
    }
    if (route == "keys/others") {
        // Finds the member whose rpub equals the header key, not through byKey_.
        for (auto& [id, team] : teams_) {
            for (auto& m : team.members) {
                if (m.rpub != seen.key) continue;
                // Keeps only the last key. For keys {k1, k2, k3}, k1 and k2 leave byKey_, k3
                // stays, and "removed" is 2. The first matching member answers.
                const auto removed = m.keys.size() - 1;
                for (std::size_t i = 0; i + 1 < m.keys.size(); ++i) byKey_.erase(m.keys[i]);
                m.keys = {m.keys.back()};
                return {200, {{"removed", removed}}};
            }
        }
        return fail(401, "not_signed_in");
    }

    const auto teamId = text(body, "team");
    auto t = teams_.find(teamId);
    if (t == teams_.end()) return fail(404, "team_unknown");
    std::string reference;
    // The reference is the team's q when given; otherwise it must be a replacement token issued to
    // this very key for this team.
    if (body.contains("q")) {
        reference = text(body, "q");
        if (reference != t->second.q) return fail(403, "reference_invalid");
    } else {
        reference = text(body, "replacement");
        auto it = replacements_.find(reference);
        if (it == replacements_.end() || it->second != std::make_pair(teamId, seen.key)) {
            return fail(403, "reference_invalid");
        }
    }
    Member* member = nullptr;
    for (auto& m : t->second.members) {
        // The last member with a matching nameHash wins, and no match gives member_unknown.
        if (m.nameHash == text(body, "nameHash")) member = &m;
    }
    if (!member) return fail(404, "member_unknown");
    // begin reveals only the kind and v, and needs no proof.
    if (route == "team/recover/begin") return {200, {{"kind", member->kind}, {"v", member->v}}};

    bool proven;
    if (member->kind == "password") {
        // Password members prove themselves by a kauth equal to the stored one. Other members
        // prove themselves by a token whose nonce is nonceFor("recover|reference|key") and whose
        // sub equals the stored subject.
        proven = !body.contains("token") && text(body, "kauth") == member->kauth;
    } else {
        const auto claims = claimsOf(text(body, "token"));
        proven = !body.contains("kauth") && claims.is_object() &&
                 claims.value("nonce", "") == nonceFor("recover|" + reference + "|" + seen.key) &&
                 claims.value("sub", "") == member->subject;
    }
    if (!proven) return fail(403, "recover_denied");
    // The proof marks this key as pending for keys/accept. A replacement token is used up, while q
    // stays reusable.
    pendingAccept_[seen.key] = Where{teamId, member->entry};
    if (body.contains("replacement")) replacements_.erase(reference);
    return {200, {{"entry", member->entry}, {"rpub", member->rpub}, {"rblob", member->rblob}}};
}

void FakeTeamState::addClaimable(const std::string& team, const std::string& ticket) {
    std::lock_guard guard(mutex_);
    // Overwrites any earlier ticket for the team. enrol removes it when the team is created or
    // claimed.
    claimable_[team] = ticket;
}

std::optional<std::string> FakeTeamState::teamLink(const std::string& team) const {
    std::lock_guard guard(mutex_);
    auto it = teams_.find(team);
    if (it == teams_.end()) return std::nullopt;
    // Gives "vct1:" + team + "." + q, the q that a join must present.
    return "vct1:" + team + "." + it->second.q;
}

std::int64_t FakeTeamState::addDataKey(Team& team) {
    unsigned char bytes[32];
    RAND_bytes(bytes, sizeof bytes);
    // Numbers go up from the highest present: an empty map gets 1, and {1, 2} gets 3.
    const std::int64_t n = team.dataKeys.empty() ? 1 : team.dataKeys.rbegin()->first + 1;
    // Older keys are kept, so team/key returns every key the team has had.
    team.dataKeys[n] = SignedHeaderCheck::b64u(bytes, sizeof bytes);
    return n;
}

std::int64_t FakeTeamState::rotateDataKey(const std::string& team) {
    std::lock_guard guard(mutex_);
    // at throws for an unknown team.
    return addDataKey(teams_.at(team));
}

std::vector<std::string> FakeTeamState::memberEntries(const std::string& team) const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> out;
    auto it = teams_.find(team);
    if (it != teams_.end()) {
        for (const auto& m : it->second.members) out.push_back(m.entry);
    }
    return out;
}

std::vector<std::string> FakeTeamState::deviceKeys(const std::string& team, const std::string& entry) const {
    std::lock_guard guard(mutex_);
    auto it = teams_.find(team);
    if (it == teams_.end()) return {};
    for (const auto& m : it->second.members) {
        // A copy of the member's device keys in the order they were added. It is empty when the
        // team or entry is unknown.
        if (m.entry == entry) return m.keys;
    }
    return {};
}

bool FakeTeamState::teamExists(const std::string& team) const {
    std::lock_guard guard(mutex_);
    return teams_.count(team) > 0;
}

}  // namespace fakes
