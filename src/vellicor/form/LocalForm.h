#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/Awaitable.h"
#include "vellicor/form/LocalKeyholes.h"
#include "vellicor/form/LocalRules.h"
#include "vellicor/form/LocalSeams.h"
#include "vellicor/form/LocalSignIn.h"
#include "vellicor/form/RequestBook.h"
#include "vellicor/keys/PassStore.h"

namespace vellicor {

class LocalRequest;
class LocalServer;
struct LocalPlatform;

// The pairing coordinator. On the device that wants to be admitted (the host) it signs the user
// in, prepares the device key, serves a one-shot local server and hands out the pairing request
// whose QR the user shows; it keeps the one account this device is paired under ("local.signin"
// in its store) and ends every shown request when that account changes or the user signs out.
//
// An actor: its operations run one at a time on a strand of its own, reached from any executor
// by a hop (cancelling the awaiting caller cancels the operation). At each wait other operations
// may run; `epoch`, which grows whenever the requests are dropped, tells a waiting operation that
// its request was ended meanwhile.
class LocalForm : public std::enable_shared_from_this<LocalForm> {
public:
    // Receives diagnostic lines; the coordinator's own begin "vellicor local: ". Never a token,
    // a key or a code.
    using Log = std::function<void(std::string line)>;

    static constexpr const char* kSigninItem = "local.signin";

    // `executor`: where the coordinator's strand runs; its store calls block, so the composition
    // root passes the blocking pool's.
    static std::shared_ptr<LocalForm> create(LocalRules rules, std::shared_ptr<PassStore> store, LocalSeams seams,
                                             std::optional<LocalKeyholes> keyholes, Log log,
                                             runtime::Executor executor);
    // With the live hooks bound to the platform's services (LocalSeams::live).
    static std::shared_ptr<LocalForm> live(LocalRules rules, PresentationAnchor anchor, std::shared_ptr<PassStore> store,
                                           std::optional<LocalKeyholes> keyholes, Log log,
                                           const LocalPlatform& platform);

    LocalForm(const LocalForm&) = delete;
    LocalForm& operator=(const LocalForm&) = delete;

    // Signs in with `provider` ("apple" or "google"), prepares this device's key for that
    // account, starts the request's local server and returns the request with its QR. `handOver`:
    // the device asks to become a parent device. Throws VellicorError.
    runtime::Awaitable<std::shared_ptr<LocalRequest>> makeRequest(std::string provider, bool handOver = false,
                                                                  std::optional<std::string> parentAppId = {},
                                                                  std::optional<std::string> wantingAppId = {});

    // Makes an open request's account the kept sign-in without a reply, and ends the request.
    // "request_gone" for a request that is not open; a store error leaves the request open.
    runtime::Awaitable<void> keepRequestSignIn(std::string id);

    // Ends every request and deletes the kept sign-in; a store error is thrown.
    runtime::Awaitable<void> signOutLocal();

    // The kept sign-in, when it names a provider and a subject. Reads the store (blocking).
    std::optional<LocalSignIn> keptSignIn() const;

    // Inside the package and for tests.
    const RequestBook& book() const { return *book_; }
    std::int64_t epoch() const { return epoch_.load(); }
    const LocalRules& rules() const { return rules_; }
    const LocalSeams& seams() const { return seams_; }
    const std::optional<LocalKeyholes>& keyholes() const { return keyholes_; }
    const runtime::Executor& executor() const { return strand_; }

    struct Token {};
    LocalForm(Token, LocalRules rules, std::shared_ptr<PassStore> store, LocalSeams seams,
              std::optional<LocalKeyholes> keyholes, Log log, runtime::Executor executor);

private:
    friend class LocalRequest;

    struct Signin {
        std::string provider;
        std::string subject;
    };
    struct Identified {
        std::string token;
        std::string subject;
    };
    struct IssueArgs {
        std::string provider;
        bool handOver = false;
        std::optional<std::string> parentAppId;
        std::optional<std::string> wantingAppId;
    };

    // The user's verified identity for `provider`, with a token that carries `nonce`.
    static runtime::Awaitable<Identified> identify(std::shared_ptr<LocalForm> self, std::string provider,
                                                   std::string nonce);

    // Writes the kept sign-in; when the account changed, ends every request but `except`'s.
    void keep(const std::string& provider, const std::string& subject, const LocalServer* except);
    std::optional<Signin> keptSignin() const;
    void dropRequests(const LocalServer* except);

    static runtime::Awaitable<std::shared_ptr<LocalRequest>> issue(std::shared_ptr<LocalForm> self, IssueArgs args);
    static runtime::Awaitable<void> keepRequestSignInOn(std::shared_ptr<LocalForm> self, std::string id);
    static runtime::Awaitable<void> signOutOn(std::shared_ptr<LocalForm> self);

    // The device key for the account, or none when there are no registry hooks or it cannot be
    // prepared.
    static runtime::Awaitable<std::optional<std::string>> deviceKey(std::shared_ptr<LocalForm> self,
                                                                    std::string provider, std::string subject);

    void say(const std::string& text) const;

    const LocalRules rules_;
    const std::shared_ptr<PassStore> store_;
    const LocalSeams seams_;
    const std::optional<LocalKeyholes> keyholes_;
    const Log log_;
    const std::shared_ptr<RequestBook> book_ = std::make_shared<RequestBook>();
    std::atomic<std::int64_t> epoch_{0};
    const runtime::Executor strand_;
};

}  // namespace vellicor
