/*
 * Tests how a reading device answers an issuing device's pairing request and how the issuer checks
 * what arrives, with devices built by the pairing fixture. Small coroutine helpers wrap each
 * LocalForm operation so a test can pass it to run for its result or to codeOf for its error code.
 * Confirm callbacks share a counter, so a test can tell whether and how often the user would have
 * been asked. Each test starts with makeRequestOf on the issuer. It then checks the reader's
 * answer, the waiter's outcome and the issuer's RequestBook state, including whether the request
 * stays open or has left the book. Unreachable issuers are simulated by a connect seam that throws
 * queued error codes.
 */
#include <gtest/gtest.h>

#include "crypto/P256PrivateKey.h"
#include "runtime/Task.h"
#include "vellicor/form/FormFixture.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/KeyholeClient.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/local/LocalChannel.h"
#include "vellicor/local/LocalCode.h"
#include "vellicor/local/LocalServer.h"

namespace vellicor::formtest {
namespace {

Awaitable<bool> replyConfirm(std::shared_ptr<int> calls, bool yes, std::optional<KeyholeRole>) {
    ++*calls;
    co_return yes;
}
// Every callback built from the same counter adds to it, so a count of zero after a failure shows
// the reader refused before asking the user.
LocalForm::ConfirmRole replyAnswers(std::shared_ptr<int> calls, bool yes = true) {
    return [calls, yes](std::optional<KeyholeRole> role) { return replyConfirm(calls, yes, role); };
}
// Role-less confirmation for the browser path: it counts the call and always agrees.
Awaitable<bool> replyPlainConfirm(std::shared_ptr<int> calls) {
    ++*calls;
    co_return true;
}

// Each operation sits in its own coroutine, taking its arguments by value. The returned awaitable
// can then be handed to run or codeOf after the caller's temporaries are gone.
Awaitable<LocalAnswer> replyAnswer(std::shared_ptr<LocalForm> form, std::string text, LocalForm::ConfirmRole confirm) {
    co_return co_await form->answer(std::move(text), std::move(confirm));
}
Awaitable<LocalAnswer> replyBrowser(std::shared_ptr<LocalForm> form, std::string text, std::shared_ptr<int> calls) {
    LocalForm::Confirm confirm = [calls] { return replyPlainConfirm(calls); };
    co_return co_await form->answerBrowser(std::move(text), std::move(confirm));
}
Awaitable<std::optional<std::string>> replyReplacement(std::shared_ptr<LocalForm> form, std::string text,
                                                       LocalForm::ConfirmRole confirm) {
    co_return co_await form->answerReplacementCode(std::move(text), std::move(confirm));
}
Awaitable<LocalOutcome> replyTake(std::shared_ptr<LocalForm> form, std::string link) {
    co_return co_await form->take(std::move(link));
}
Awaitable<std::string> replyBoundCode(std::shared_ptr<LocalRequest> request) { co_return co_await request->boundCode(); }
// onAdd stores whatever optional record the check passes it. Tests compare whether one arrived
// with the row's accepted column.
Awaitable<void> replyAccept(std::shared_ptr<LocalForm> form, LocalReply reply, std::shared_ptr<std::optional<Add>> seen) {
    LocalForm::OnAdd onAdd = [seen](std::optional<Add> add) { *seen = std::move(add); };
    auto checking = form->acceptChecked(std::move(reply), std::move(onAdd));
    co_await std::move(checking);
}
// Recovery here always names the "apple" provider.
Awaitable<KeyholeEntry> replyRecover(std::shared_ptr<LocalForm> form, std::shared_ptr<KeyholeClient> client) {
    co_return co_await form->recoverParent("apple", std::move(client));
}

using AdmittedList = std::vector<std::pair<Add, AdmitConsent>>;
Awaitable<void> replyAdmitted(std::shared_ptr<AdmittedList> list, Add add, AdmitConsent consent) {
    list->emplace_back(std::move(add), std::move(consent));
    co_return;
}

class FormReplyTest : public PairingFixture {};

// A proof sign-in that fails must not end in a reply that the issuer takes without a record,
// which the reader would report as sent: the answer fails and the request stays open.
TEST_F(FormReplyTest, AFailedProofSignInIsAFailureAndSendsNothing) {
    auto& host = device();
    auto& parent = parentDevice();
    // The scripted identity provider now fails with this code, so the parent's proof sign-in is
    // refused after the user agreed.
    parent.identity->failure = "signin_cancelled";
    const auto request = run(makeRequestOf(host.form, "apple"));
    auto waiting = waitFor(request);
    auto calls = std::make_shared<int>(0);
    // The user was asked once before the sign-in failed, and the sign-in's code becomes the
    // answer's error.
    EXPECT_EQ(codeOf(replyAnswer(parent.form, request->qr(), replyAnswers(calls))), "signin_cancelled");
    EXPECT_EQ(*calls, 1);
    // The issuer's waiter is still pending and the entry is still open, which is what lets the
    // same QR be answered again below.
    EXPECT_FALSE(waiting.isDone());
    EXPECT_EQ(host.form->book().state(request->id()), RequestBook::State::open);

    // The user tries again and this time proves the account.
    parent.identity->failure.reset();
    // With the failure cleared, the same QR and counter succeed, and the waiter's outcome shows
    // the key joined.
    EXPECT_EQ(run(replyAnswer(parent.form, request->qr(), replyAnswers(calls))), LocalAnswer::sent());
    EXPECT_TRUE(run(waiting.value()).joined());
    request->close();
}

TEST_F(FormReplyTest, TheReaderChecksTheAccountBeforeAskingTheUser) {
    auto& host = device();
    auto& signedOut = device();
    auto& parent = parentDevice();
    const auto request = run(makeRequestOf(host.form, "apple"));
    auto calls = std::make_shared<int>(0);
    // A device from device() is answered with signin_required, and a malformed QR with qr_invalid.
    // The counter still at zero shows that both checks run before confirm is called.
    EXPECT_EQ(codeOf(replyAnswer(signedOut.form, request->qr(), replyAnswers(calls))), "signin_required");
    EXPECT_EQ(codeOf(replyAnswer(parent.form, "vcq4:not a qr", replyAnswers(calls))), "qr_invalid");
    EXPECT_EQ(*calls, 0);
    request->close();
}

// The issuer's check of a reply, one row per rule.
TEST_F(FormReplyTest, ChecksOfAReply) {
    // One signer key signs every record, so a record fails verification only where a row alters it
    // on purpose.
    const auto signerKey = crypto::P256PrivateKey::generate();
    const std::string signer = Keyholes::publicKeyText(signerKey.publicKey());
    // The signature covers addText over the app id, key, role, issued value and signer. Each of
    // these fields is also carried in the Add, so changing any of them breaks the match.
    auto addFor = [&](const std::string& key, KeyholeRole role) {
        const std::int64_t issued = 1'700'000'000'000;
        return Add{key, role, issued, signer,
                   Keyholes::sign(Keyholes::addText(kFormAppId, key, role, issued, signer), signerKey)};
    };
    struct Row {
        const char* name;
        std::string s;
        bool proof;
        std::string proofSubject;
        int add;  // 0 none, 1 matching, 2 another key, 3 another role, 4 matching but forged
        std::string code;
        bool accepted;
        bool kept;
    };
    // "apple" rows are strict: a wrong provider, a missing proof or another account's proof fails
    // with a code, while a proof of the right account is kept even when the record is refused.
    // "none" rows never fail with a code, and they keep the sign-in only when the proof and the
    // record both pass.
    const std::vector<Row> rows = {
        {"google reply to an Apple request", "google", true, kFormSubject, 1, "request_invalid", false, false},
        {"strict reply without proof", "apple", false, kFormSubject, 1, "proof_invalid", false, false},
        {"strict proof of another account", "apple", true, "other", 1, "other_account", false, false},
        {"strict proof, record for another key", "apple", true, kFormSubject, 2, "", false, true},
        {"strict proof, record for another role", "apple", true, kFormSubject, 3, "", false, true},
        {"strict proof and a matching record", "apple", true, kFormSubject, 1, "", true, true},
        {"strict proof, forged record", "apple", true, kFormSubject, 4, "", false, true},
        {"lenient reply without proof", "none", false, kFormSubject, 1, "", false, false},
        {"lenient proof of another account", "none", true, "other", 1, "", false, false},
        {"lenient proof, record for another key", "none", true, kFormSubject, 2, "", false, false},
        {"lenient proof and a matching record", "none", true, kFormSubject, 1, "", true, true},
        {"lenient proof, forged record", "none", true, kFormSubject, 4, "", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh device and request per row keep one row's kept sign-in and book entry from
        // affecting the next.
        auto& host = device();
        const auto request = run(makeRequestOf(host.form, "apple"));
        // k is the issuer's own device key, the one a matching record must name.
        const std::string k = *host.keys->publicKey();
        LocalReply reply(request->id(), row.s, std::nullopt, std::nullopt);
        if (row.add == 1) reply.add = addFor(k, KeyholeRole::child);
        if (row.add == 2) reply.add = addFor(signer, KeyholeRole::child);
        if (row.add == 3) reply.add = addFor(k, KeyholeRole::parent);
        // Row kind 4 signs a correct record, then bumps issued by one, so the fields no longer
        // match the signature.
        if (row.add == 4) {
            reply.add = addFor(k, KeyholeRole::child);
            reply.add->issued += 1;  // no longer what was signed
        }
        if (row.proof) {
            IdentityScript proof;
            proof.subject = row.proofSubject;
            // The proof is minted over ptNonce of the reply after its add was set, tying the token
            // to this particular reply.
            reply.pt = proof.mint("apple", LocalForm::ptNonce(reply));
        }
        auto seen = std::make_shared<std::optional<Add>>();
        EXPECT_EQ(codeOf(replyAccept(host.form, reply, seen)), row.code);
        EXPECT_EQ(seen->has_value(), row.accepted);
        EXPECT_EQ(host.form->keptSignIn().has_value(), row.kept);
        // Whatever the outcome, checking removes the request from the book, so the second check of
        // the same reply finds request_gone.
        EXPECT_EQ(host.form->book().state(request->id()), RequestBook::State::none);
        EXPECT_EQ(codeOf(replyAccept(host.form, reply, seen)), "request_gone") << "a reply is checked once";
        request->close();
    }
}

TEST_F(FormReplyTest, ACodeTextIsAnsweredOverTheChannel) {
    // This issuer runs without keyholes and under another rules app id. The reader answers the
    // request's code text rather than its QR.
    auto& host = device({.keyholes = false, .rulesAppId = "dev.brenvik.quillon"});
    auto& parent = parentDevice();
    const auto request = run(makeRequestOf(host.form, "apple"));
    auto waiting = waitFor(request);
    EXPECT_EQ(run(replyAnswer(parent.form, *request->code(), replyAnswers(std::make_shared<int>(0)))),
              LocalAnswer::sent());
    EXPECT_FALSE(run(waiting.value()).joined()) << "the issuer has no device key to admit";
    request->close();
}

// A device key bound into a code asks for a sign-in of its own; a parent of the account answers
// it with a return link that completes the request.
TEST_F(FormReplyTest, ABoundCodeIsAnsweredWithAReturnLinkThatAdmitsTheKey) {
    auto& host = device();
    auto& parent = parentDevice();
    const auto request = run(makeRequestOf(host.form, "apple"));
    auto waiting = waitFor(request);
    const auto link = run(replyBoundCode(request));
    // The validation predicate accepts every input, so the parse here checks only the link's shape
    // and fields.
    const auto code = LocalCode::parse(link, [](const std::string&) { return true; });
    EXPECT_EQ(code.deviceKey, host.keys->publicKey());
    EXPECT_EQ(code.role, "child");
    EXPECT_EQ(host.identity->nonces.back(), code.identityNonce());

    auto calls = std::make_shared<int>(0);
    // The parent's answer to a bound code is a return link rather than a direct send. The user is
    // asked exactly once.
    const auto returned = run(replyReplacement(parent.form, link, replyAnswers(calls)));
    ASSERT_TRUE(returned);
    EXPECT_EQ(*calls, 1);
    // Taking the return link on the host yields a record for the host's key, signed by the
    // parent's key. The issuer's waiter sees the same outcome.
    const auto outcome = run(replyTake(host.form, *returned));
    ASSERT_TRUE(outcome.add);
    EXPECT_EQ(outcome.add->key, host.keys->publicKey());
    EXPECT_EQ(outcome.add->signer, parent.keys->publicKey());
    EXPECT_EQ(run(waiting.value()), outcome);
    // A return link completes its request once; taking it again fails with request_gone. A closed
    // request also refuses to bind a code.
    EXPECT_EQ(codeOf(replyTake(host.form, *returned)), "request_gone");

    request->close();
    EXPECT_EQ(codeOf(replyBoundCode(request)), "request_gone");
}

TEST_F(FormReplyTest, ABrowserQrGoesToTheAdmissionHook) {
    auto admitted = std::make_shared<AdmittedList>();
    LocalKeyholes::Admit admit = [admitted](Add add, AdmitConsent consent) {
        return replyAdmitted(admitted, std::move(add), std::move(consent));
    };
    // Only this parent has an admission hook; withoutHook shows what happens when none is
    // configured.
    auto& parent = parentDevice(kFormSubject, {.admit = admit});
    auto& withoutHook = parentDevice();

    const std::string id = Binding::b64u(Bytes(16, 7));
    const auto browserKey = crypto::P256PrivateKey::generate();
    const std::string key = Keyholes::publicKeyText(browserKey.publicKey());
    IdentityScript browser;
    // The browser's token is minted over a nonce of the request id and browser key, binding the
    // sign-in to this one request.
    const std::string token = browser.mint("apple", localNonce("vcw1", id + "|" + key));
    const std::string s = Binding::b64u(Bytes(64, 3));
    // qrFor varies only the app id in the join link, so the two failures below differ in a single
    // field.
    auto qrFor = [&](const std::string& appId) {
        return std::string(LocalQR::kJoinBase) + appId + "#vcw1:" + id + "." + key + ".apple.1900000000." + s + "." +
               token;
    };
    auto calls = std::make_shared<int>(0);
    // A missing hook fails with admit_missing and a foreign app id with wrong_app. Neither reaches
    // the confirm callback, since the count stays zero.
    EXPECT_EQ(codeOf(replyBrowser(withoutHook.form, qrFor(kFormAppId), calls)), "admit_missing");
    EXPECT_EQ(codeOf(replyBrowser(parent.form, qrFor("another.app"), calls)), "wrong_app");
    EXPECT_EQ(*calls, 0);
    // A successful answer hands the hook a child record for the browser key that verifies for
    // kFormAppId. The consent echoes the link's id, number and s.
    EXPECT_EQ(run(replyBrowser(parent.form, qrFor(kFormAppId), calls)), LocalAnswer::sent());
    ASSERT_EQ(admitted->size(), 1u);
    const auto& [add, consent] = admitted->front();
    EXPECT_EQ(add.key, key);
    EXPECT_EQ(add.role, KeyholeRole::child);
    EXPECT_TRUE(Keyholes::verifyAdd(kFormAppId, add));
    EXPECT_EQ(consent, (AdmitConsent{id, 1900000000, s}));
}

TEST_F(FormReplyTest, AParentWhoseKeptSignInOwnsItsKeyRecoversWithoutSigningIn) {
    auto& parent = parentDevice();
    // Each sign-in appends a nonce to the scripted provider, so an unchanged count proves recovery
    // used the kept sign-in.
    const auto asked = parent.identity->nonces.size();
    auto client = std::make_shared<KeyholeClient>(registry.base(), kFormAppId, parent.keys, http);
    const auto entry = run(replyRecover(parent.form, client));
    EXPECT_EQ(entry.role, KeyholeRole::parent);
    EXPECT_EQ(parent.identity->nonces.size(), asked);

    // Signed out, the user signs in again with the account that owns the key.
    parent.store->remove(LocalForm::kSigninItem);
    EXPECT_EQ(run(replyRecover(parent.form, client)).role, KeyholeRole::parent);
    EXPECT_EQ(parent.identity->nonces.size(), asked + 1);
    EXPECT_TRUE(parent.form->keptSignIn());
    parent.store->remove(LocalForm::kSigninItem);
    // A sign-in by an account that does not own the key fails with other_account, and nothing is
    // kept.
    parent.identity->subject = "someone.else";
    EXPECT_EQ(codeOf(replyRecover(parent.form, client)), "other_account");
    EXPECT_FALSE(parent.form->keptSignIn());
}

// Each call pops the next queued code and throws it, so an emptied queue shows every address was
// tried once. The co_return only makes this a coroutine.
Awaitable<std::shared_ptr<LocalChannel>> replyConnectFails(std::shared_ptr<std::vector<std::string>> codes,
                                                           std::string host, std::uint16_t, std::chrono::nanoseconds) {
    const auto code = codes->front();
    codes->erase(codes->begin());
    throw VellicorError(code);
    co_return nullptr;
}

// Which code a reader that reached none of the QR's addresses reports, and what it logs.
TEST_F(FormReplyTest, UnreachableIssuersAreDiagnosed) {
    struct Row {
        std::vector<std::string> failures;  // per address, in order
        std::vector<LocalAddress::Network> networks;
        std::string code;
        bool detailAndLog;
    };
    const std::vector<Row> rows = {
        {{"local_network_denied", "unreachable_same_wifi"}, {{"192.168.1.7", 24}}, "local_network_denied", false},
        {{"unreachable_same_wifi", "unreachable_same_wifi"}, {{"192.168.1.7", 24}}, "not_answering", true},
        {{"unreachable_same_wifi", "unreachable_same_wifi"}, {{"10.1.2.3", 8}}, "unreachable_same_wifi", true},
    };
    for (const auto& row : rows) {
        auto codes = std::make_shared<std::vector<std::string>>(row.failures);
        // The adjust hook replaces the connect seam, so no real socket is opened.
        auto& reader = parentDevice(kFormSubject, {.adjust = [codes](LocalSeams& seams) {
            seams.connect = [codes](std::string host, std::uint16_t port, std::chrono::nanoseconds timeout) {
                return replyConnectFails(codes, std::move(host), port, timeout);
            };
        }});
        reader.networks = row.networks;
        // The QR lists two addresses, matching the two queued failures per row.
        const LocalQR qr{Binding::b64u(Bytes(16, 1)), Bytes(16, 2), {"192.168.1.20", "fd00::20"}, 4000,
                         Binding::b64u(Bytes(32, 3))};
        std::optional<VellicorError> failure;
        // The error is caught directly rather than through codeOf, so its detail can be inspected
        // too.
        try {
            run(replyAnswer(reader.form, qr.encoded(), replyAnswers(std::make_shared<int>(0))));
        } catch (const VellicorError& e) {
            failure = e;
        }
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code(), row.code);
        EXPECT_TRUE(codes->empty()) << "every address is tried";
        EXPECT_EQ(failure->detail().has_value(), row.detailAndLog);
        const auto lines = reader.logLines();
        // A diagnosis counts as logged only if a line starts with the "vellicor local: " prefix
        // followed by the code.
        const bool logged = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind("vellicor local: " + row.code + ": ", 0) == 0;
        });
        EXPECT_EQ(logged, row.detailAndLog);
    }
}

TEST_F(FormReplyTest, AReaderThatHearsNoTakenReportsARefusal) {
    auto& host = device();
    // A 200 ms wait for the taken message keeps the refusal quick, since no one on the issuing
    // side takes the reply.
    auto& parent = parentDevice(kFormSubject, {.adjust = [](LocalSeams& seams) { seams.takenWait = 200ms; }});
    const auto request = run(makeRequestOf(host.form, "apple"));
    // Nobody on the issuing side waits for the reply, so no taken message comes.
    EXPECT_EQ(codeOf(replyAnswer(parent.form, request->qr(), replyAnswers(std::make_shared<int>(0)))),
              "device_refused");
    // The reply was handed over and nobody took it: closing still takes the request out of the book.
    request->close();
    EXPECT_EQ(host.form->book().state(request->id()), RequestBook::State::none);
}

// A reply handed over while nobody waited does not keep its request in the book once the
// request's lifetime is over.
TEST_F(FormReplyTest, AReplyNobodyWaitedForLeavesTheBookWhenTheLifetimeEnds) {
    auto& host = device();
    auto& parent = parentDevice(kFormSubject, {.adjust = [](LocalSeams& seams) { seams.takenWait = 200ms; }});
    const auto request = run(makeRequestOf(host.form, "apple"));
    EXPECT_EQ(codeOf(replyAnswer(parent.form, request->qr(), replyAnswers(std::make_shared<int>(0)))),
              "device_refused");
    // The refused hand-over leaves the request open until its server finishes.
    ASSERT_EQ(host.form->book().state(request->id()), RequestBook::State::open);
    // Finishing the server with the expiry error removes the open entry from the book.
    request->server()->finish(VellicorError("request_expired"), true);  // as its lifetime timer does
    EXPECT_EQ(host.form->book().state(request->id()), RequestBook::State::none);
}

// A record handed over before the check failed was taken: the reader hears so, and the issuer's
// caller still finds the record although its wait failed.
TEST_F(FormReplyTest, ARecordAcceptedBeforeTheCheckFailedIsStillTaken) {
    // The refusing store fails when the issuer stores its sign-in after the record was received.
    // The reader therefore sees sent, while the waiter fails with keychain.
    auto& host = device({.store = std::make_shared<RefusingStore>()});
    auto& parent = parentDevice();
    const auto request = run(makeRequestOf(host.form, "apple"));
    auto waiting = waitFor(request);
    EXPECT_EQ(run(replyAnswer(parent.form, request->qr(), replyAnswers(std::make_shared<int>(0)))),
              LocalAnswer::sent());
    EXPECT_EQ(codeOf(waiting.value()), "keychain");
    ASSERT_TRUE(request->add());
    EXPECT_EQ(request->add()->key, host.keys->publicKey());
    request->close();
    EXPECT_TRUE(request->add()) << "closing keeps what was received";
}

}  // namespace
}  // namespace vellicor::formtest
