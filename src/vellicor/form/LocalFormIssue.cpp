// Issuing a pairing request: sign-in, device key, local server, QR and code link.

#include <nlohmann/json.hpp>

#include "runtime/Asio.h"
#include "runtime/RunOn.h"
#include "runtime/Task.h"
#include "vellicor/form/LocalForm.h"
#include "vellicor/form/LocalRequest.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/DeviceKeys.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/LocalCode.h"
#include "vellicor/local/LocalHello.h"
#include "vellicor/local/LocalQR.h"
#include "vellicor/local/LocalServer.h"

namespace vellicor {
namespace {

// Cap on addresses carried by a QR or code link. `issue` trims both the seam's address list and
// the server's bound list to it: with 6 addresses, 2 are logged as left out and the first 4 are
// kept.
constexpr std::size_t kQrAddresses = 4;

// Leave action that `useKey` hands to the key store when the registry hooks supply none; it
// finishes at once and does nothing.
runtime::Awaitable<void> leaveNothing() { co_return; }

// What the code link of one request carries besides the token.
struct CodeParts {
    // Application id the link is built under; when absent, or refused by `LocalQR::appIdFits`,
    // `codeLink` makes no link at all.
    std::optional<std::string> codeAppId;
    // Written as "w" only when present and accepted by `appIdFits`; otherwise it is silently left
    // out, unlike `codeAppId`.
    std::optional<std::string> wantingAppId;
    std::string id;
    Bytes key;
    std::vector<std::string> addresses;
    std::uint16_t port = 0;
    // Device key text and its role; "dk" and "r" are written only when both are present.
    std::optional<std::string> k;
    std::optional<KeyholeRole> r;
};

// Builds the code link: a JSON object (v, id, k, a, p, t, then optional dk, r, w) is dumped,
// base64url-encoded, and appended after the join base, the app id, "#" and the code tag. Returns
// none when the app id is missing or does not fit, or when the dump fails.
std::optional<std::string> codeLink(const CodeParts& parts, const std::string& token) {
    if (!parts.codeAppId || !LocalQR::appIdFits(*parts.codeAppId)) return std::nullopt;
    // An ordered object keeps the keys in insertion order, so the encoded text lists fields
    // exactly as written below.
    nlohmann::ordered_json body;
    body["v"] = 1;
    body["id"] = parts.id;
    body["k"] = Binding::b64u(parts.key);
    body["a"] = parts.addresses;
    body["p"] = parts.port;
    body["t"] = token;
    if (parts.k && parts.r) {
        body["dk"] = *parts.k;
        body["r"] = std::string(keyholeRoleText(*parts.r));
    }
    if (parts.wantingAppId && LocalQR::appIdFits(*parts.wantingAppId)) body["w"] = *parts.wantingAppId;
    std::string text;
    try {
        text = body.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // a token that is not UTF-8 cannot travel in a code
    }
    return std::string(LocalQR::kJoinBase) + *parts.codeAppId + "#" + std::string(LocalCode::kTag) +
           Binding::b64u(std::string_view(text));
}

// The caller gave up (the user closed the sign-in): nothing more may happen on its behalf.
runtime::Awaitable<void> stopIfAbandoned(LocalForm::Log log, std::shared_ptr<LocalServer> server) {
    // Reads the current coroutine's cancellation state and returns with no effect when not
    // cancelled. Otherwise it finishes the server (if one exists yet), logs, and throws
    // `Cancelled` so the caller's chain stops.
    const bool cancelled = co_await runtime::isCancelled();
    if (!cancelled) co_return;
    if (server) server->finish(VellicorError("request_gone"), false);
    if (log) log("vellicor local: pairing request abandoned by its caller");
    throw runtime::Cancelled();
}

}  // namespace

// Runs `issue` on the coordinator's strand, so its steps never interleave with other strand work;
// `shared_from_this` keeps the form alive across every suspension.
runtime::Awaitable<std::shared_ptr<LocalRequest>> LocalForm::makeRequest(std::string provider, bool handOver,
                                                                         std::optional<std::string> parentAppId,
                                                                         std::optional<std::string> wantingAppId) {
    IssueArgs args{std::move(provider), handOver, std::move(parentAppId), std::move(wantingAppId)};
    co_return co_await runtime::runOn(strand_, issue(shared_from_this(), std::move(args)));
}

// Callers check `keyholes_` first (`deviceKey`, `signInLocalOn`), since this dereferences it
// unconditionally.
runtime::Awaitable<std::string> LocalForm::useKey(std::shared_ptr<LocalForm> self, std::string provider,
                                                  std::string subject) {
    DeviceKeys::LeaveAction leave = self->keyholes_->leave();
    if (!leave) leave = &leaveNothing;
    co_return co_await self->keyholes_->keys().use(std::move(provider), std::move(subject), std::move(leave));
}

// Gives the device key text, or none when there are no registry hooks or preparing the key fails.
// Cancellation alone is logged and rethrown rather than turned into none.
runtime::Awaitable<std::optional<std::string>> LocalForm::deviceKey(std::shared_ptr<LocalForm> self,
                                                                    std::string provider, std::string subject) {
    if (!self->keyholes_) co_return std::nullopt;
    try {
        // The awaitable is created and awaited inside the try, so failures from both steps reach
        // the handlers below.
        auto using_ = useKey(self, std::move(provider), std::move(subject));
        co_return co_await std::move(using_);
    } catch (const runtime::Cancelled&) {
        // Given up while the old account left the registry: no new key is made for it.
        self->say("pairing request abandoned by its caller");
        throw;
    } catch (const std::exception&) {
        // A request without a device key still pairs; its code is made at once.
        self->say("device key could not be prepared; going on without one");
    }
    co_return std::nullopt;
}

runtime::Awaitable<std::shared_ptr<LocalRequest>> LocalForm::issue(std::shared_ptr<LocalForm> self, IssueArgs args) {
    const auto& seams = self->seams_;
    // Only these two providers are accepted; anything else fails before any sign-in or socket.
    if (args.provider != "apple" && args.provider != "google") throw VellicorError("bad_request");
    if (args.wantingAppId && !LocalQR::appIdFits(*args.wantingAppId)) throw VellicorError("bad_request");

    auto addresses = seams.addresses();
    // Without a reachable address nothing can be shown, so this fails before the user is asked to
    // sign in.
    if (addresses.empty()) throw VellicorError("unreachable_same_wifi");
    if (addresses.size() > kQrAddresses) {
        self->say(std::to_string(addresses.size() - kQrAddresses) +
                  " private addresses left out of the QR (at most 4)");
        addresses.resize(kQrAddresses);
    }

    const auto ids = seams.ids();
    const std::string id = Binding::b64u(ids.id);
    const Bytes key = ids.key;
    // Snapshot taken before any suspension; comparing it after the server starts detects requests
    // that were dropped in the meantime.
    const std::int64_t epoch = self->epoch_.load();
    // The nonce is derived from the request id, tying the identity token to this request;
    // `prepareReply` recomputes the same nonce from the id it is given.
    const std::string nonce = localNonce("vcl2", id);

    const auto identified = co_await identify(self, args.provider, nonce);
    // No server exists yet, so nothing needs finishing if the caller gave up during sign-in.
    co_await stopIfAbandoned(self->log_, nullptr);

    const auto k = co_await deviceKey(self, args.provider, identified.subject);
    std::optional<KeyholeRole> r;
    // A role exists only with a device key: hand-over makes this device the parent, otherwise a
    // child.
    if (k) r = args.handOver ? KeyholeRole::parent : KeyholeRole::child;
    std::optional<std::string> roleText;
    if (r) roleText = std::string(keyholeRoleText(*r));

    const LocalHello hello{1, identified.token, k, roleText};
    auto server = LocalServer::create(id, key, hello, seams.openWait, seams.io);
    std::weak_ptr<RequestBook> book = self->book_;
    // The book is captured weakly so a server does not keep the book alive; on close the id is
    // removed only if the book still exists.
    server->setOnClose([book, id] {
        if (auto b = book.lock()) b->closed(id);
    });
    auto starting = server->start(addresses, seams.lifetime);
    const auto started = co_await std::move(starting);
    if (self->epoch_.load() != epoch) {
        // The requests were dropped (another account, a sign-out) while this one came up.
        server->finish(VellicorError("request_gone"), false);
        throw VellicorError("request_gone");
    }
    co_await stopIfAbandoned(self->log_, server);

    // Hash over the hello's token, key and role, carried in the QR so the hello can be matched to
    // what was shown.
    const auto hash = Keyholes::helloHash(identified.token, k, roleText);
    // Link app id: the rules' id first, else the registry hooks' id, else none.
    std::optional<std::string> linkAppId = self->rules_.appId;
    if (!linkAppId && self->keyholes_) linkAppId = self->keyholes_->appId();

    // The server's bound addresses may differ from those passed in, so they are trimmed again to
    // the same cap.
    std::vector<std::string> shown = started.bound;
    if (shown.size() > kQrAddresses) shown.resize(kQrAddresses);
    const LocalQR payload{id, key, shown, started.port, hash};
    const std::string qr = LocalQR::link(linkAppId, payload.encoded());
    const auto expiresAt = seams.now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(seams.lifetime);

    // Parent and wanting app ids fall back to the link app id when the caller gave none.
    auto parts = std::make_shared<const CodeParts>(CodeParts{args.parentAppId ? args.parentAppId : linkAppId,
                                                             args.wantingAppId ? args.wantingAppId : linkAppId, id,
                                                             key, shown, started.port, k, r});
    // The parts are shared, so the builder can rebuild the link later with another token (see
    // `boundCode`).
    LocalRequest::BuildCode buildCode = [parts](const std::string& token) { return codeLink(*parts, token); };
    std::optional<std::string> code;
    // With a device key the code is not made here; it comes later through `boundCode`.
    if (!k) code = buildCode(identified.token);

    auto request = std::make_shared<LocalRequest>(
        LocalRequest::Fields{qr, expiresAt, code, buildCode, id, key, server, self});
    self->book_->add(id, RequestBook::Open{args.provider, identified.subject, server, request, k, r});
    co_return request;
}

}  // namespace vellicor
