/*
 * Answers each HTTP request for the fake registry. It checks the signed header, records what it
 * saw in seen_, and then either hands back the next scripted answer or applies the route's own
 * rules to the in-memory map keys_. answer runs on the server thread. checkHeader runs before
 * mutex_ is taken; everything after it, route included, runs under mutex_, so tests calling
 * requests(), entryOf or keyCount see a consistent state. Nonces and used Add signatures stay in
 * sets for the object's whole life, so any repeat is refused.
 */
#include "support/registry/FakeRegistry.h"

#include <chrono>

#include "support/registry/SignedHeaderCheck.h"

namespace fakes {

FakeRegistry::FakeRegistry(std::string appId, std::string basePath)
    : appId_(std::move(appId)), basePath_(std::move(basePath)) {
    // The default clock is wall-clock milliseconds since the epoch, the same unit as the header's
    // t= field and skew_.
    clock_ = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // Serving starts only after clock_ is set, so no request reaches answer with an empty clock.
    serve();
}

// Stops the server thread before the members go away. The base destructor's own call then returns
// at once, because the thread is already joined.
FakeRegistry::~FakeRegistry() { stopServing(); }

std::string FakeRegistry::base() const { return origin() + basePath_; }

void FakeRegistry::setClock(std::function<std::int64_t()> now) {
    std::lock_guard g(mutex_);
    clock_ = std::move(now);
}

void FakeRegistry::setAllowedSkew(std::chrono::milliseconds skew) {
    std::lock_guard g(mutex_);
    skew_ = skew;
}

// Returns a copy, so the caller can read it while the server thread keeps appending.
std::vector<FakeRegistry::Seen> FakeRegistry::requests() const {
    std::lock_guard g(mutex_);
    return seen_;
}

void FakeRegistry::registerKey(const std::string& key, Entry entry) {
    std::lock_guard g(mutex_);
    // Replaces any entry already held for the key.
    keys_[key] = std::move(entry);
}

std::optional<FakeRegistry::Entry> FakeRegistry::entryOf(const std::string& key) const {
    std::lock_guard g(mutex_);
    auto it = keys_.find(key);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
}

std::size_t FakeRegistry::keyCount() const {
    std::lock_guard g(mutex_);
    return keys_.size();
}

bool FakeRegistry::checkHeader(const std::string& target, const std::string& body, const std::string& header,
                               Seen& seen) {
    SignedHeaderCheck::Parts parts;
    const bool ok = SignedHeaderCheck::check(appId_, "POST", target, body, origin(), header, parts, seen.problem);
    seen.key = parts.key;
    seen.nonce = parts.nonce;
    seen.time = parts.time;
    return ok;
}

bool FakeRegistry::addVerifies(const nlohmann::json& add) const {
    // A missing field or a wrong JSON type throws from at() or get(). The catch turns that into
    // false.
    try {
        const std::string role = add.at("role").get<std::string>();
        if (role != "parent" && role != "child") return false;
        return SignedHeaderCheck::addSignedBy(appId_, add.at("key").get<std::string>(), role,
                                              add.at("issued").get<std::int64_t>(), add.at("signer").get<std::string>(),
                                              add.at("s").get<std::string>());
    } catch (...) {
        return false;
    }
}

FakeRegistry::Canned FakeRegistry::answer(const Request& request) {
    const auto& [method, target, path, body, contentType, header] = request;
    Canned reply;
    Seen seen;
    seen.target = target;
    seen.body = body;
    seen.contentType = contentType;
    seen.header = header;
    // Only a POST is checked. A GET is never verified.
    seen.verified = method == "POST" && checkHeader(target, body, header, seen);
    // For a GET, checkHeader never ran, so problem is still empty here and always becomes "not a
    // POST".
    if (method != "POST" && seen.problem.empty()) seen.problem = "not a POST";

    std::unique_lock lock(mutex_);
    auto answerError = [&](int code, const std::string& error, std::optional<std::int64_t> now = std::nullopt) {
        nlohmann::json j = {{"error", error}};
        if (now) j["now"] = *now;
        reply = json(code, j);
        seen.answeredError = error;
    };

    // A scripted answer skips every check, including replay and clock. A verified nonce is still
    // recorded, so a later real request that reuses it is refused as key_replayed.
    if (auto canned = nextCanned()) {
        reply = std::move(*canned);
        // Parsed without exceptions. A non-JSON body leaves answeredError empty, and a non-string
        // "error" records "".
        if (auto j = nlohmann::json::parse(reply.body, nullptr, false); j.is_object() && j.contains("error")) {
            seen.answeredError = j["error"].is_string() ? j["error"].get<std::string>() : "";
        }
        if (seen.verified) nonces_.insert(seen.nonce);
        seen_.push_back(std::move(seen));
        return reply;
    }

    // Checks run in order: signature, replay, time, path, body. The nonce is inserted before the
    // time check, so a request refused as time_off has still used it up.
    if (!seen.verified) {
        answerError(401, "key_invalid");
    } else if (!nonces_.insert(seen.nonce).second) {
        answerError(401, "key_replayed");
    } else if (const auto now = clock_(); seen.time > now + skew_.count() || seen.time < now - skew_.count()) {
        answerError(401, "time_off", now);
    } else if (path.rfind(basePath_ + "/keys/", 0) != 0) {
        answerError(404, "not_found");
    } else {
        const auto parsed = nlohmann::json::parse(body, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) {
            answerError(400, "bad_body");
        } else {
            // Drops basePath_ and its slash: "/v1/keys/me" becomes "keys/me".
            auto outcome = route(path.substr(basePath_.size() + 1), parsed, seen.key);
            reply = json(outcome.status, outcome.body);
            if (outcome.body.is_object() && outcome.body.contains("error")) {
                seen.answeredError = outcome.body["error"].get<std::string>();
            }
        }
    }
    seen_.push_back(std::move(seen));
    return reply;
}

// Called with the lock held.
FakeRegistry::Outcome FakeRegistry::route(const std::string& path, const nlohmann::json& body, const std::string& key) {
    auto err = [](int status, const char* code) { return Outcome{status, {{"error", code}}}; };
    auto entryBody = [](const Entry& e) { return nlohmann::json{{"entry", e.entry}, {"role", e.role}}; };
    // The key is the one that signed the header. Routes needing a sign-in answer not_signed_in
    // when it has no entry.
    auto mine = keys_.find(key);
    const bool known = mine != keys_.end();

    if (path == "keys/start") {
        // The body must equal exactly {"role":"parent"}. A key that is already known gets its
        // current entry back, so repeating start creates nothing new. New entries are numbered
        // "e1", "e2" and so on from nextEntry_.
        if (body != nlohmann::json{{"role", "parent"}}) return err(400, "bad_body");
        if (!known) mine = keys_.emplace(key, Entry{"e" + std::to_string(nextEntry_++), "parent", {}}).first;
        return {200, entryBody(mine->second)};
    }
    if (path == "keys/me") {
        // The body is already known to be an object, so only {} passes.
        if (!body.empty()) return err(400, "bad_body");
        if (!known) return err(401, "not_signed_in");
        return {200, entryBody(mine->second)};
    }
    if (path == "keys/recovery") {
        if (!body.empty()) return err(400, "bad_body");
        if (!known) return err(401, "not_signed_in");
        auto j = entryBody(mine->second);
        j["parents"] = mine->second.parents;
        return {200, j};
    }
    if (path == "keys/recover") {
        // Exactly one of "parent" and "parents" is required. Both or neither is bad_body.
        if (!body.contains("entry") || (body.contains("parent") == body.contains("parents")))
            return err(400, "bad_body");
        Entry e{body["entry"].get<std::string>(), "parent", {}};
        if (body.contains("parents")) e.parents = body["parents"].get<std::vector<std::string>>();
        if (body.contains("parent") && body["parent"].is_string()) e.parents = {body["parent"].get<std::string>()};
        // Overwrites any entry the signing key had; the role is always parent. A non-string
        // "parent" leaves parents empty.
        keys_[key] = e;
        return {200, entryBody(e)};
    }
    if (path == "keys/accept" || path == "keys/admit") {
        if (!body.contains("add")) return err(400, "bad_body");
        const auto& add = body["add"];
        if (!addVerifies(add)) return err(403, "add_invalid");
        const auto addKey = add["key"].get<std::string>();
        const auto signer = add["signer"].get<std::string>();
        auto parent = keys_.find(signer);
        if (parent == keys_.end() || parent->second.role != "parent") return err(403, "signer_not_parent");
        // The signature is used up once the signer passes. An add later refused as add_not_yours
        // or not_parent cannot be tried again.
        if (!usedAdds_.insert(add["s"].get<std::string>()).second) return err(409, "add_used");
        if (path == "keys/accept") {
            if (addKey != key) return err(403, "add_not_yours");
        } else {
            if (!body.contains("consent") || !body["consent"].is_object()) return err(400, "bad_body");
            if (signer != key) return err(403, "not_parent");
        }
        // The new entry's only parent is the signer's entry id. It overwrites any entry addKey
        // already had.
        Entry e{"e" + std::to_string(nextEntry_++), add["role"].get<std::string>(), {parent->second.entry}};
        keys_[addKey] = e;
        // admit answers an empty object; accept answers the new entry.
        if (path == "keys/admit") return {200, nlohmann::json::object()};
        return {200, entryBody(e)};
    }
    if (path == "keys/others") {
        if (!known) return err(401, "not_signed_in");
        // known guarantees at least one key, so the subtraction cannot wrap.
        const auto removed = static_cast<std::int64_t>(keys_.size() - 1);
        Entry keep = mine->second;
        keys_.clear();
        keys_[key] = keep;
        return {200, {{"removed", removed}}};
    }
    if (path == "keys/leave") {
        if (!known) return err(401, "not_signed_in");
        keys_.erase(mine);
        return {200, nlohmann::json::object()};
    }
    return err(404, "not_found");
}

}  // namespace fakes
