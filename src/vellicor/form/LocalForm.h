#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/Asio.h"
#include "vellicor/form/LocalAnswer.h"
#include "vellicor/form/LocalKeyholes.h"
#include "vellicor/form/LocalRequest.h"
#include "vellicor/form/LocalRules.h"
#include "vellicor/form/LocalSeams.h"
#include "vellicor/form/LocalSignIn.h"
#include "vellicor/form/RequestBook.h"
#include "vellicor/keys/KeyholeEntry.h"
#include "vellicor/keys/PassStore.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/LocalCode.h"
#include "vellicor/local/LocalOutcome.h"
#include "vellicor/local/LocalQR.h"
#include "vellicor/local/LocalReply.h"

namespace vellicor {

class KeyholeClient;
class LocalChannel;
class LocalServer;
struct LocalPlatform;

// The pairing coordinator. On the device that wants to be admitted (the host) it signs the user
// in, prepares the device key, serves a one-shot local server, hands out the pairing request
// whose QR the user shows and checks the parent device's reply; it keeps the one account this
// device is paired under ("local.signin" in its store) and ends every shown request when that
// account changes or the user signs out. On a parent device it answers scanned pairing QRs, code
// texts and browser admission QRs.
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

    // Told which admission record a check accepted (or none); runs under the request's server
    // lock and must only record the value.
    using OnAdd = std::function<void(std::optional<Add>)>;
    // Asks the user whether to admit the scanned device; answers yes (true) or no.
    using Confirm = std::function<runtime::Awaitable<bool>()>;
    // The same, told the role the scanned device asks for (none when it names none it knows).
    using ConfirmRole = std::function<runtime::Awaitable<bool>(std::optional<KeyholeRole>)>;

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

    // ---- a device already in the account ----

    // Signs in, prepares the device key (a failure there is dropped) and keeps the sign-in; a
    // caller that gives up while the key is prepared still leaves the sign-in kept.
    runtime::Awaitable<void> signInLocal(std::string provider);
    // Restores this device's place in the account from the registry: "no_key", "other_account",
    // the registry's and the sign-in's errors.
    runtime::Awaitable<KeyholeEntry> recoverParent(std::string provider, std::shared_ptr<KeyholeClient> client);

    // ---- issuing side: codes, return links and replies ----

    // The code link of an open request; one with a device key needs a sign-in bound to it.
    runtime::Awaitable<std::string> boundCode(std::string id, LocalRequest::BuildCode build);
    // Completes an open request with a return link, as if its reply had come over the channel.
    runtime::Awaitable<LocalOutcome> take(std::string link);
    // Checks a reply to an open request: same account proven, record rule applied.
    runtime::Awaitable<void> accept(LocalReply reply);
    runtime::Awaitable<void> acceptChecked(LocalReply reply, OnAdd onAdd);
    // The record when it admits this device's key in the request's role with a valid signature.
    std::optional<Add> checkedAdd(const std::optional<Add>& add, const RequestBook::Open& entry) const;

    // ---- reading side ----

    // Answers a scanned pairing QR, code text or browser admission QR.
    runtime::Awaitable<LocalAnswer> answer(std::string qr, Confirm confirm);
    runtime::Awaitable<LocalAnswer> answer(std::string qr, ConfirmRole confirm);
    runtime::Awaitable<LocalAnswer> answerBrowser(std::string qr, Confirm confirm);
    // The return link for a device of the same account that asks for its key to be admitted;
    // none when the user declined.
    runtime::Awaitable<std::optional<std::string>> answerReplacementCode(std::string text, ConfirmRole confirm);

    // "apple" or "google" from the issuer named in a token's payload; none for anything else.
    static std::optional<std::string> providerOf(const std::string& token);
    // The nonce a parent's proof token must carry: bound to the request and to the record's signer.
    static std::string ptNonce(const LocalReply& reply);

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

    // The device key for the account, through the registry hooks (which must be present); their
    // leave action runs first when the key belonged to another account.
    static runtime::Awaitable<std::string> useKey(std::shared_ptr<LocalForm> self, std::string provider,
                                                  std::string subject);
    // The device key for the account, or none when there are no registry hooks or it cannot be
    // prepared.
    static runtime::Awaitable<std::optional<std::string>> deviceKey(std::shared_ptr<LocalForm> self,
                                                                    std::string provider, std::string subject);

    // Checking replies.
    static runtime::Awaitable<void> check(std::shared_ptr<LocalForm> self, LocalReply reply, OnAdd onAdd);
    static runtime::Awaitable<void> checkSteps(std::shared_ptr<LocalForm> self, LocalReply reply,
                                               RequestBook::Open entry, OnAdd onAdd);
    static runtime::Awaitable<std::optional<Add>> noneAdd(std::shared_ptr<LocalForm> self, LocalReply reply,
                                                          RequestBook::Open entry);
    static runtime::Awaitable<std::string> boundCodeOn(std::shared_ptr<LocalForm> self, std::string id,
                                                       LocalRequest::BuildCode build);
    static runtime::Awaitable<LocalOutcome> takeOn(std::shared_ptr<LocalForm> self, std::string link);

    // The reading side.
    struct QuickTaken {};
    struct QuickRefused {};
    struct QuickNoAnswer {
        std::string code;
    };
    // How one quick exchange of a code's reply ended.
    using Quick = std::variant<QuickTaken, QuickRefused, QuickNoAnswer>;
    using Connected = std::variant<std::shared_ptr<LocalChannel>, VellicorError>;

    static runtime::Awaitable<LocalAnswer> answerOn(std::shared_ptr<LocalForm> self, std::string text,
                                                    ConfirmRole confirm);
    static runtime::Awaitable<LocalAnswer> exchange(std::shared_ptr<LocalForm> self, LocalQR qr, ConfirmRole confirm);
    static runtime::Awaitable<LocalAnswer> exchangeOn(std::shared_ptr<LocalForm> self, LocalQR qr,
                                                      std::shared_ptr<LocalChannel> channel, ConfirmRole confirm);
    static runtime::Awaitable<Connected> connectFirst(std::shared_ptr<LocalForm> self, LocalQR qr);
    static runtime::Awaitable<LocalAnswer> answerCode(std::shared_ptr<LocalForm> self, LocalCode code,
                                                      ConfirmRole confirm);
    bool isOwnAddress(const std::vector<std::string>& addresses) const;
    static runtime::Awaitable<Quick> sendQuick(std::shared_ptr<LocalForm> self, Bytes reply, LocalQR qr);
    static runtime::Awaitable<Quick> quickOn(std::shared_ptr<LocalForm> self, Bytes reply, LocalQR qr,
                                             std::shared_ptr<LocalChannel> channel);
    Quick silent(const LocalQR& qr) const;
    static runtime::Awaitable<std::optional<LocalReply>> prepareReply(std::shared_ptr<LocalForm> self, std::string id,
                                                                      std::string t, std::optional<std::string> k,
                                                                      std::optional<std::string> r,
                                                                      std::optional<std::string> tokenNonce,
                                                                      ConfirmRole confirm);
    static runtime::Awaitable<LocalAnswer> browserOn(std::shared_ptr<LocalForm> self, std::string text,
                                                     Confirm confirm);
    static runtime::Awaitable<std::optional<std::string>> replacementOn(std::shared_ptr<LocalForm> self,
                                                                          std::string text, ConfirmRole confirm);
    // Throws "signin_required" or "other_account" unless the kept sign-in is that account.
    void requireSameAccount(const std::string& provider, const std::string& subject) const;
    // The clock's milliseconds since 1970, for an admission record.
    std::int64_t issueTime() const;

    // A device already in the account.
    static runtime::Awaitable<void> signInLocalOn(std::shared_ptr<LocalForm> self, std::string provider);
    static runtime::Awaitable<KeyholeEntry> recoverOn(std::shared_ptr<LocalForm> self, std::string provider,
                                                      std::shared_ptr<KeyholeClient> client);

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
