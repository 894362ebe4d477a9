// The checks a pairing peer, or someone posing as one, relies on: each row goes wrong if the check
// it names is left out.

#include <gtest/gtest.h>

#include "crypto/P256PrivateKey.h"
#include "runtime/Task.h"
#include "vellicor/form/FormFixture.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/local/LocalChannel.h"
#include "vellicor/local/LocalHello.h"
#include "vellicor/local/LocalOpen.h"
#include "vellicor/local/LocalQR.h"
#include "vellicor/local/LocalReturn.h"
#include "vellicor/local/LocalSeal.h"
#include "vellicor/local/LocalServer.h"
#include "vellicor/local/LocalTaken.h"

namespace vellicor::formtest {
namespace {

Awaitable<bool> peerConfirm(std::shared_ptr<int> calls, bool yes) {
    ++*calls;
    co_return yes;
}
LocalForm::ConfirmRole peerAnswers(std::shared_ptr<int> calls, bool yes = true) {
    return [calls, yes](std::optional<KeyholeRole>) { return peerConfirm(calls, yes); };
}

// The user signs out while the confirmation is on screen, then says yes.
Awaitable<bool> signOutThenYes(std::shared_ptr<PassStore> store) {
    store->remove(LocalForm::kSigninItem);
    co_return true;
}

Awaitable<void> countAdmission(std::shared_ptr<int> admitted) {
    ++*admitted;
    co_return;
}

Awaitable<LocalAnswer> peerAnswer(std::shared_ptr<LocalForm> form, std::string text, LocalForm::ConfirmRole confirm) {
    co_return co_await form->answer(std::move(text), std::move(confirm));
}
Awaitable<LocalAnswer> peerBrowser(std::shared_ptr<LocalForm> form, std::string text, LocalForm::Confirm confirm) {
    co_return co_await form->answerBrowser(std::move(text), std::move(confirm));
}
Awaitable<std::optional<std::string>> peerReplacement(std::shared_ptr<LocalForm> form, std::string text,
                                                      LocalForm::ConfirmRole confirm) {
    co_return co_await form->answerReplacementCode(std::move(text), std::move(confirm));
}
Awaitable<LocalOutcome> peerTake(std::shared_ptr<LocalForm> form, std::string link) {
    co_return co_await form->take(std::move(link));
}
Awaitable<std::string> peerBoundCode(std::shared_ptr<LocalRequest> request) { co_return co_await request->boundCode(); }
Awaitable<std::string> peerFormBoundCode(std::shared_ptr<LocalForm> form, std::string id,
                                         LocalRequest::BuildCode build) {
    co_return co_await form->boundCode(std::move(id), std::move(build));
}
Awaitable<void> peerAccept(std::shared_ptr<LocalForm> form, LocalReply reply, std::shared_ptr<std::optional<Add>> seen) {
    LocalForm::OnAdd onAdd = [seen](std::optional<Add> add) { *seen = std::move(add); };
    auto checking = form->acceptChecked(std::move(reply), std::move(onAdd));
    co_await std::move(checking);
}
Awaitable<LocalDelivery> peerDelivery(std::shared_ptr<LocalServer> server) { co_return co_await server->firstDelivery(); }
Awaitable<LocalServer::Started> peerStart(std::shared_ptr<LocalServer> server) {
    std::vector<std::string> addresses{"127.0.0.1"};
    auto starting = server->start(std::move(addresses), std::chrono::seconds(600));
    co_return co_await std::move(starting);
}
Awaitable<void> peerSendTaken(std::shared_ptr<LocalChannel> channel, Bytes key, std::string id, LocalTaken taken) {
    const Bytes frame = LocalSeal::seal(taken.encode(), key, id, LocalSeal::kTaken);
    co_await channel->send(frame);
}

// A reader of its own making: open, hello, then `reply`. Gives "taken" when the issuer answered
// so, else the code of the failed read.
Awaitable<std::string> peerRawReply(runtime::Executor io, LocalQR qr, LocalReply reply) {
    auto channel = co_await LocalChannel::connect(io, qr.addresses.front(), qr.port, 5s);
    const Bytes open = LocalSeal::seal(LocalOpen{}.encode(), qr.key, qr.id, LocalSeal::kOpen);
    co_await channel->send(open);
    co_await channel->readFrame();
    const Bytes sealed = LocalSeal::seal(reply.encode(), qr.key, qr.id, LocalSeal::kReply);
    co_await channel->send(sealed);
    std::string heard;
    try {
        const Bytes body = co_await channel->readFrame();
        const auto taken = LocalTaken::decode(LocalSeal::openBody(body, qr.key, qr.id, LocalSeal::kTaken));
        heard = taken && taken->taken ? "taken" : "not taken";
    } catch (const VellicorError& e) {
        heard = e.code();
    }
    channel->cancel();
    co_return heard;
}

// Holds the key-set fetch once armed, so that the test can act while a check waits for it.
struct KeyGate {
    bool armed = false;
    runtime::OneShot<void> entered;
    runtime::OneShot<void> open;
};

Awaitable<Bytes> gatedKeySet(LocalSeams::Jwks inner, std::shared_ptr<KeyGate> gate, std::string provider) {
    if (gate->armed) {
        gate->entered.resume();
        co_await gate->open.wait();
    }
    auto fetching = inner(std::move(provider));
    co_return co_await std::move(fetching);
}

Add signedAdd(const crypto::P256PrivateKey& signerKey, const std::string& key, KeyholeRole role) {
    const std::string signer = Keyholes::publicKeyText(signerKey.publicKey());
    const std::int64_t issued = 1'700'000'000'000;
    return Add{key, role, issued, signer,
               Keyholes::sign(Keyholes::addText(kFormAppId, key, role, issued, signer), signerKey)};
}

class FormPeerChecksTest : public PairingFixture {};

// A request that ends while its reply is being checked takes no record and keeps no sign-in.
TEST_F(FormPeerChecksTest, ARequestEndedDuringTheCheckTakesNothing) {
    struct Row {
        const char* name;
        std::function<void(LocalRequest&)> end;
        std::string code;
    };
    const std::vector<Row> rows = {
        {"closed", [](LocalRequest& r) { r.close(); }, "request_gone"},
        {"its lifetime ran out",
         [](LocalRequest& r) { r.server()->finish(VellicorError("request_expired"), true); }, "request_expired"},
    };
    const auto signerKey = crypto::P256PrivateKey::generate();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto gate = std::make_shared<KeyGate>();
        auto& host = device({.adjust = [gate](LocalSeams& seams) {
            seams.jwks = [inner = seams.jwks, gate](std::string provider) {
                return gatedKeySet(inner, gate, std::move(provider));
            };
        }});
        const auto request = run(makeRequestOf(host.form, "apple"));
        LocalReply reply(request->id(), "none", std::nullopt, signedAdd(signerKey, *host.keys->publicKey(),
                                                                        KeyholeRole::child));
        reply.pt = IdentityScript{}.mint("apple", LocalForm::ptNonce(reply));
        gate->armed = true;
        auto seen = std::make_shared<std::optional<Add>>();
        auto checking = runtime::Task<void>::spawn(ctx.get_executor(), peerAccept(host.form, reply, seen));
        ASSERT_TRUE(testsupport::runUntil(ctx, [&] { return gate->entered.isResumed(); }));
        row.end(*request);
        gate->open.resume();
        EXPECT_EQ(codeOf(checking.value()), row.code);
        EXPECT_FALSE(*seen);
        EXPECT_FALSE(host.form->keptSignIn());
    }
}

// The reader checks what the issuer sends before it asks the user or signs anything.
TEST_F(FormPeerChecksTest, TheReaderRefusesAnIssuerWhoseHelloDoesNotHold) {
    struct Row {
        const char* name;
        std::optional<std::string> k;  // none: the reader's own key, a valid point
        std::string r;
    };
    const std::vector<Row> rows = {
        {"a device key that is no point", Binding::b64u(Bytes(65, 4)), "child"},
        {"a role nobody knows", std::nullopt, "admin"},
    };
    auto& reader = parentDevice(kFormSubject, {.adjust = [](LocalSeams& seams) { seams.takenWait = 200ms; }});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string id = Binding::b64u(Bytes(16, 5));
        const Bytes key(16, 6);
        const std::string token = IdentityScript{}.mint("apple", localNonce("vcl2", id));
        const std::string k = row.k.value_or(*reader.keys->publicKey());
        auto issuer = LocalServer::create(id, key, LocalHello{1, token, k, row.r}, 5s, io.executor());
        const auto started = run(peerStart(issuer));
        const LocalQR qr{id, key, {"127.0.0.1"}, started.port, Keyholes::helloHash(token, k, row.r)};
        auto calls = std::make_shared<int>(0);
        EXPECT_EQ(codeOf(peerAnswer(reader.form, qr.encoded(), peerAnswers(calls))), "request_invalid");
        EXPECT_EQ(*calls, 0);
        issuer->finish(VellicorError("request_gone"), false);
    }
}

// Only a sealed "taken" that says true counts as taken, on the QR's path and on the code's.
TEST_F(FormPeerChecksTest, TheReaderBelievesOnlyATakenThatSaysSo) {
    struct Row {
        bool code;
        bool taken;
        std::string answer;
    };
    for (const Row& row : {Row{false, true, ""}, Row{false, false, "device_refused"}, Row{true, true, ""},
                          Row{true, false, "device_refused"}}) {
        SCOPED_TRACE(std::string(row.code ? "code" : "QR") + (row.taken ? ", taken" : ", not taken"));
        auto& host = row.code ? device({.keyholes = false, .rulesAppId = "dev.brenvik.quillon"}) : device();
        auto& reader = parentDevice();
        const auto request = run(makeRequestOf(host.form, "apple"));
        const std::string text = row.code ? *request->code() : request->qr();
        auto answering = runtime::Task<LocalAnswer>::spawn(
            ctx.get_executor(), peerAnswer(reader.form, text, peerAnswers(std::make_shared<int>(0))));
        // The issuer's side is played here: it answers the reply as the row says.
        const auto delivery = run(peerDelivery(request->server()));
        ASSERT_TRUE(delivery.connection());
        const auto channel = delivery.connection()->channel;
        run(peerSendTaken(channel, request->key(), request->id(), LocalTaken{1, row.taken}));
        EXPECT_EQ(codeOf(answering.value()), row.answer);
        channel->cancel();
        request->close();
    }
}

// An issuer that refuses a reply says nothing; only a reply it took hears "taken".
TEST_F(FormPeerChecksTest, ARefusedReplyHearsNoTaken) {
    auto& host = device();
    const auto request = run(makeRequestOf(host.form, "apple"));
    auto waiting = waitFor(request);
    const auto qr = LocalQR::parse(request->qr(), [](const std::string&) { return true; });
    const LocalReply unproven(request->id(), "apple", std::nullopt, std::nullopt);
    EXPECT_EQ(run(peerRawReply(io.executor(), qr, unproven)), "connection_closed");
    EXPECT_EQ(codeOf(waiting.value()), "proof_invalid");
    EXPECT_FALSE(request->add());
    request->close();
}

// A return link whose reply fails the check ends the issuer's wait with that failure too.
TEST_F(FormPeerChecksTest, AFailedReturnReachesTheWaiter) {
    auto& host = device();
    const auto request = run(makeRequestOf(host.form, "apple"));
    auto waiting = waitFor(request);
    const LocalReply unproven(request->id(), "apple", std::nullopt, std::nullopt);
    const auto link = LocalReturn::link("dev.brenvik.quillon", request->id(), request->key(), unproven.encode());
    EXPECT_EQ(codeOf(peerTake(host.form, link)), "proof_invalid");
    ASSERT_TRUE(testsupport::runUntil(ctx, [&] { return waiting.isDone(); }));
    EXPECT_EQ(codeOf(waiting.value()), "proof_invalid");
    request->close();
}

// A user who signs out while asked admits nothing with the answer's yes.
TEST_F(FormPeerChecksTest, SigningOutWhileAskedAdmitsNothing) {
    auto& host = device();
    auto& reader = parentDevice();
    const auto request = run(makeRequestOf(host.form, "apple"));
    auto waiting = waitFor(request);
    auto store = reader.store;
    LocalForm::ConfirmRole signOut = [store](std::optional<KeyholeRole>) { return signOutThenYes(store); };
    EXPECT_EQ(codeOf(peerAnswer(reader.form, request->qr(), signOut)), "signin_required");
    EXPECT_FALSE(waiting.isDone());
    EXPECT_EQ(host.form->book().state(request->id()), RequestBook::State::open);
    request->close();

    auto admitted = std::make_shared<int>(0);
    auto& browserReader = parentDevice(
        kFormSubject, {.admit = [admitted](Add, AdmitConsent) { return countAdmission(admitted); }});
    const std::string id = Binding::b64u(Bytes(16, 7));
    const std::string key = Keyholes::publicKeyText(crypto::P256PrivateKey::generate().publicKey());
    const std::string token = IdentityScript{}.mint("apple", localNonce("vcw1", id + "|" + key));
    const std::string qr = std::string(LocalQR::kJoinBase) + kFormAppId + "#vcw1:" + id + "." + key +
                           ".apple.1900000000." + Binding::b64u(Bytes(64, 3)) + "." + token;
    auto browserStore = browserReader.store;
    LocalForm::Confirm browserSignOut = [browserStore] { return signOutThenYes(browserStore); };
    EXPECT_EQ(codeOf(peerBrowser(browserReader.form, qr, browserSignOut)), "signin_required");
    EXPECT_EQ(*admitted, 0);
}

// A replacement code is answered only with the user's yes and only for the account it names.
TEST_F(FormPeerChecksTest, AReplacementCodeIsAnsweredOnlyAsTheUserAndTheAccountSay) {
    struct Row {
        const char* name;
        bool yes;
        std::string secondSubject;  // the reader's own sign-in after the user said yes
        std::string code;
        std::size_t signIns;  // the reader's own sign-ins
    };
    const std::vector<Row> rows = {
        {"the user says yes", true, kFormSubject, "", 1},
        {"the user says no", false, kFormSubject, "declined", 0},
        {"the reader signs in to another account", true, "someone.else", "other_account", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto& host = device();
        auto& reader = parentDevice();
        const auto request = run(makeRequestOf(host.form, "apple"));
        const auto link = run(peerBoundCode(request));
        const auto before = reader.identity->nonces.size();
        reader.identity->subject = row.secondSubject;
        std::string code;
        try {
            if (!run(peerReplacement(reader.form, link, peerAnswers(std::make_shared<int>(0), row.yes)))) {
                code = "declined";
            }
        } catch (const VellicorError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(reader.identity->nonces.size() - before, row.signIns);
        request->close();
    }
}

// A bound code is given only for a request that is still open and unexpired, before and after
// the sign-in it asks for, and only to a sign-in of the request's own account. A refused code
// is never built with the sign-in's token.
TEST_F(FormPeerChecksTest, ABoundCodeNeedsAnOpenRequestAndItsOwnAccount) {
    struct Row {
        const char* name;
        bool deviceKey;
        bool expiredBefore;  // the clock passed the request's expiry before the call
        std::function<void(LocalRequest&, std::chrono::seconds&)> duringSignIn;
        std::size_t signIns;
        std::string signedIn = kFormSubject;  // the account the sign-in for the code proves
        std::string code = "request_gone";
    };
    const std::vector<Row> rows = {
        {"expired, with a code made at once", false, true, {}, 0},
        {"expired, with a device key", true, true, {}, 0},
        {"closed during the sign-in", true, false, [](LocalRequest& r, std::chrono::seconds&) { r.close(); }, 1},
        {"expired during the sign-in", true, false, [](LocalRequest&, std::chrono::seconds& ahead) { ahead = 601s; },
         1},
        // The device key is looked up under the request's account, so only this check stops
        // another account's token from going out in the code.
        {"another account signs in", true, false, {}, 1, "someone.else", "other_account"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto ahead = std::make_shared<std::chrono::seconds>(0);
        FormOptions options{.keyholes = row.deviceKey, .adjust = [ahead](LocalSeams& seams) {
                                seams.now = [ahead] { return std::chrono::system_clock::now() + *ahead; };
                            }};
        if (!row.deviceKey) options.rulesAppId = "dev.brenvik.quillon";
        auto& host = device(options);
        const auto request = run(makeRequestOf(host.form, "apple"));
        const auto before = host.identity->nonces.size();
        host.identity->validFor = 3600;  // the sign-in's own token outlives the request
        host.identity->subject = row.signedIn;
        if (row.expiredBefore) *ahead = 601s;
        if (row.duringSignIn) host.identity->gate.emplace();
        auto tokens = std::make_shared<std::vector<std::string>>();  // what the link builder was given
        LocalRequest::BuildCode build = [inner = request->buildCode(), tokens](const std::string& token) {
            tokens->push_back(token);
            return inner(token);
        };
        auto asking =
            runtime::Task<std::string>::spawn(ctx.get_executor(), peerFormBoundCode(host.form, request->id(), build));
        if (row.duringSignIn) {
            ASSERT_TRUE(testsupport::runUntil(ctx, [&] { return host.identity->nonces.size() > before; }));
            row.duringSignIn(*request, *ahead);
            host.identity->gate->resume();
        }
        EXPECT_EQ(codeOf(asking.value()), row.code);
        EXPECT_EQ(host.identity->nonces.size() - before, row.signIns);
        for (const auto& token : *tokens) EXPECT_EQ(token, "") << "a link was built with the sign-in's token";
        request->close();
    }
}

}  // namespace
}  // namespace vellicor::formtest
