/*
 * Implements the fake team service's request handling. answer records every request as a Seen and
 * checks the signed header outside the lock. Then, under the mutex, it returns a scripted answer
 * if nextCanned yields one. Otherwise it runs the checks in order (method, signature, time, nonce,
 * body) and hands a request that passes all of them to the routes function. The clock, skew,
 * routes and records are shared with the setters and readers, which take the same mutex.
 */
#include "support/team/FakeTeamService.h"

#include "support/registry/SignedHeaderCheck.h"

namespace fakes {

FakeTeamService::FakeTeamService(std::string appId, std::string basePath)
    : appId_(std::move(appId)), basePath_(std::move(basePath)) {
    // The defaults are wall-clock milliseconds since the epoch and routes that answer 404 to
    // everything. Both are set before serve() is called.
    clock_ = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    routes_ = [](const std::string&, const nlohmann::json&, const Seen&) {
        return Outcome{404, {{"error", "not_found"}}};
    };
    serve();
}

FakeTeamService::~FakeTeamService() { stopServing(); }

std::string FakeTeamService::base() const { return origin() + basePath_; }

void FakeTeamService::setClock(std::function<std::int64_t()> now) {
    std::lock_guard g(mutex_);
    clock_ = std::move(now);
}

void FakeTeamService::setAllowedSkew(std::chrono::milliseconds skew) {
    std::lock_guard g(mutex_);
    skew_ = skew;
}

std::vector<FakeTeamService::Seen> FakeTeamService::requests() const {
    std::lock_guard g(mutex_);
    return seen_;
}

std::vector<FakeTeamService::Seen> FakeTeamService::requestsTo(const std::string& route) const {
    std::vector<Seen> out;
    // requests() copies under the lock, so the filtering here runs without holding it.
    for (auto& s : requests()) {
        if (s.route == route) out.push_back(std::move(s));
    }
    return out;
}

void FakeTeamService::clearRequests() {
    std::lock_guard g(mutex_);
    seen_.clear();
}

void FakeTeamService::setRoutes(Routes routes, std::set<std::string> unsignedRoutes) {
    std::lock_guard g(mutex_);
    routes_ = std::move(routes);
    unsigned_ = std::move(unsignedRoutes);
}

FakeService::Canned FakeTeamService::answer(const Request& request) {
    const auto& [method, target, path, body, contentType, header] = request;
    Canned reply;
    Seen seen;
    seen.method = method;
    seen.target = target;
    seen.body = body;
    seen.contentType = contentType;
    seen.header = header;
    const auto prefix = basePath_ + "/";
    // A path outside basePath + "/" leaves route empty. With "/v1", the path "/v1/team/me" gives
    // "team/me".
    if (path.rfind(prefix, 0) == 0) seen.route = path.substr(prefix.size());
    // The signed path line is the target as received, cut at "?", so any percent-encoding in the
    // path is kept.
    const std::string pathLine = target.substr(0, target.find('?'));
    SignedHeaderCheck::Parts parts;
    if (method != "POST") {
        seen.problem = "not a POST";
    } else if (!header.empty()) {
        // Checked before the lock is taken. parts carries the header's key, time and nonce into
        // the record even when verification fails.
        seen.verified = SignedHeaderCheck::check(appId_, "POST", pathLine, body, origin(), header, parts, seen.problem);
        seen.key = parts.key;
        seen.time = parts.time;
        seen.nonce = parts.nonce;
    } else {
        seen.problem = "no header";
    }

    std::lock_guard lock(mutex_);
    auto respond = [&](int status, const nlohmann::json& j) {
        reply = json(status, j);
        seen.answeredStatus = status;
        if (j.is_object() && j.contains("error") && j["error"].is_string()) seen.answeredError = j["error"];
    };

    // A scripted answer is returned unchanged. Its body is parsed only so the record can show its
    // error field.
    if (auto canned = nextCanned()) {
        reply = std::move(*canned);
        seen.answeredStatus = reply.status;
        if (auto j = nlohmann::json::parse(reply.body, nullptr, false); j.is_object() && j.contains("error")) {
            seen.answeredError = j["error"].is_string() ? j["error"].get<std::string>() : "";
        }
        // A scripted answer consumes no nonce: a retry after a scripted "time_off" may repeat it.
        seen_.push_back(std::move(seen));
        return reply;
    }

    // Unsigned routes skip the signature, time, nonce and exact-body checks, but must still be
    // POST with a JSON object body.
    const bool isUnsigned = unsigned_.count(seen.route) > 0;
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    // The first check that fails decides the answer. With the default 5-minute skew and now =
    // 1,000,000 ms, a header time from 700,000 to 1,300,000 passes.
    if (method != "POST") {
        respond(405, {{"error", "method"}});
    } else if (!isUnsigned && !seen.verified) {
        respond(401, {{"error", "key_invalid"}});
    } else if (const auto now = clock_();
               !isUnsigned && (seen.time > now + skew_.count() || seen.time < now - skew_.count())) {
        // Refused before the nonce counts as used, so the corrected retry may carry it again.
        respond(401, {{"error", "time_off"}, {"now", now}});
    } else if (!isUnsigned && !nonces_.insert(seen.nonce).second) {
        // insert returns false when the nonce was used before. That includes a request that passed
        // the time check but was later refused for its body or by its route.
        respond(401, {{"error", "key_replayed"}});
    } else if (parsed.is_discarded() || !parsed.is_object() || (!isUnsigned && parsed.dump() != body)) {
        // A signed body must be exactly what a sorted-key writer gives.
        respond(400, {{"error", "bad_body"}});
    } else {
        // The routes function is called with the service mutex held.
        auto outcome = routes_(seen.route, parsed, seen);
        respond(outcome.status, outcome.body);
    }
    // Every request, refused or not, is recorded with the status and error it got.
    seen_.push_back(std::move(seen));
    return reply;
}

}  // namespace fakes
