#include <gtest/gtest.h>

#include "runtime/Task.h"
#include "vellicor/form/FormFixture.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/KeyholeClient.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/local/LocalCode.h"
#include "vellicor/local/LocalQR.h"
#include "vellicor/local/LocalReturn.h"
#include "vellicor/local/LocalServer.h"

namespace vellicor::formtest {
namespace {

struct Asked {
    bool yes = true;
    int calls = 0;
    std::optional<KeyholeRole> role;
};

Awaitable<bool> pairingConfirm(std::shared_ptr<Asked> asked, std::optional<KeyholeRole> role) {
    ++asked->calls;
    asked->role = role;
    co_return asked->yes;
}

LocalForm::ConfirmRole confirmBy(std::shared_ptr<Asked> asked) {
    return [asked](std::optional<KeyholeRole> role) { return pairingConfirm(asked, role); };
}

Awaitable<LocalAnswer> pairingAnswer(std::shared_ptr<LocalForm> form, std::string text, LocalForm::ConfirmRole confirm) {
    co_return co_await form->answer(std::move(text), std::move(confirm));
}
Awaitable<LocalOutcome> pairingTake(std::shared_ptr<LocalForm> form, std::string link) {
    co_return co_await form->take(std::move(link));
}
Awaitable<KeyholeEntry> pairingSendAdd(std::shared_ptr<KeyholeClient> client, Add add) {
    co_return co_await client->sendAdd(std::move(add));
}

// The code of a finished task, or "" when it ended well.
template <class T>
std::string endOf(FormFixture& t, runtime::Task<T>& task) {
    return t.codeOf(task.value());
}

class FormPairingTest : public PairingFixture {};

TEST_F(FormPairingTest, TwoDevicesPairOverLoopbackAndTheRegistryTakesTheRecord) {
    auto& host = device();
    auto& parent = parentDevice();
    const auto request = run(makeRequestOf(host.form, "apple"));
    auto waiting = waitFor(request);

    auto asked = std::make_shared<Asked>();
    EXPECT_EQ(run(pairingAnswer(parent.form, request->qr(), confirmBy(asked))), LocalAnswer::sent());
    EXPECT_EQ(asked->calls, 1);
    EXPECT_EQ(asked->role, KeyholeRole::child);

    const auto outcome = run(waiting.value());
    ASSERT_TRUE(outcome.joined());
    const auto add = request->add();
    ASSERT_TRUE(add);
    EXPECT_EQ(outcome.add, add);
    EXPECT_EQ(add->key, host.keys->publicKey());
    EXPECT_EQ(add->signer, parent.keys->publicKey());
    EXPECT_EQ(add->role, KeyholeRole::child);
    EXPECT_TRUE(Keyholes::verifyAdd(kFormAppId, *add));
    EXPECT_EQ(host.form->keptSignIn(), parent.form->keptSignIn());
    EXPECT_EQ(host.form->book().openCount() + host.form->book().flyingCount(), 0u);

    auto client = std::make_shared<KeyholeClient>(registry.base(), kFormAppId, host.keys, http);
    const auto entry = run(pairingSendAdd(client, *add));
    EXPECT_EQ(entry.role, KeyholeRole::child);
    ASSERT_TRUE(registry.entryOf(*host.keys->publicKey()));
    request->close();
}

// Every refusal ends with its code on both sides and admits nothing.
TEST_F(FormPairingTest, RefusalsEndOnBothSidesWithoutAnAdmission) {
    struct Ends {
        std::string reader;
        std::string issuer;
    };
    struct Row {
        const char* name;
        std::function<Ends(FormPairingTest&)> play;
        Ends expected;
    };
    // The reader is handed the request's QR with another hello hash, or none.
    auto withHash = [](std::optional<std::string> hash) {
        return [hash](FormPairingTest& t) {
            auto& host = t.device();
            auto& parent = t.parentDevice();
            const auto request = t.run(makeRequestOf(host.form, "apple"));
            auto waiting = t.waitFor(request);
            auto qr = LocalQR::parse(request->qr(), [](const std::string&) { return true; });
            qr.hash = hash;
            const auto reader = t.codeOf(pairingAnswer(parent.form, qr.encoded(), confirmBy(std::make_shared<Asked>())));
            request->close();
            return Ends{reader, endOf(t, waiting) + (request->add() ? "+add" : "")};
        };
    };
    const std::vector<Row> rows = {
        {"the reader declines",
         [](FormPairingTest& t) {
             auto& host = t.device();
             auto& parent = t.parentDevice();
             const auto request = t.run(makeRequestOf(host.form, "apple"));
             auto waiting = t.waitFor(request);
             auto asked = std::make_shared<Asked>();
             asked->yes = false;
             const auto answer = t.run(pairingAnswer(parent.form, request->qr(), confirmBy(asked)));
             request->close();
             Ends ends{answer.isDeclined() ? "declined" : "?", endOf(t, waiting)};
             if (request->add()) ends.issuer += "+add";
             return ends;
         },
         {"declined", "request_gone"}},
        {"the reader is signed in to another account",
         [](FormPairingTest& t) {
             auto& host = t.device();
             auto& parent = t.parentDevice("someone.else");
             const auto request = t.run(makeRequestOf(host.form, "apple"));
             auto waiting = t.waitFor(request);
             const auto reader = t.codeOf(pairingAnswer(parent.form, request->qr(), confirmBy(std::make_shared<Asked>())));
             request->close();
             return Ends{reader, endOf(t, waiting) + (request->add() ? "+add" : "")};
         },
         {"other_account", "request_gone"}},
        {"the QR expired",
         [](FormPairingTest& t) {
             auto& host = t.device();
             auto& parent = t.parentDevice();
             const auto request = t.run(makeRequestOf(host.form, "apple"));
             auto waiting = t.waitFor(request);
             request->server()->finish(VellicorError("request_expired"), true);  // as its lifetime timer does
             const auto issuer = endOf(t, waiting);
             const auto reader = t.codeOf(pairingAnswer(parent.form, request->qr(), confirmBy(std::make_shared<Asked>())));
             return Ends{reader, issuer + (request->add() ? "+add" : "")};
         },
         {"unreachable_same_wifi", "request_expired"}},
        {"a second reply to the same request",
         [](FormPairingTest& t) {
             auto& host = t.device();
             auto& parent = t.parentDevice();
             const auto request = t.run(makeRequestOf(host.form, "apple"));
             auto waiting = t.waitFor(request);
             t.run(pairingAnswer(parent.form, request->qr(), confirmBy(std::make_shared<Asked>())));
             t.run(waiting.value());
             const auto keys = t.registry.keyCount();
             const auto reader = t.codeOf(pairingAnswer(parent.form, request->qr(), confirmBy(std::make_shared<Asked>())));
             auto again = t.waitFor(request);
             const auto issuer = endOf(t, again);
             request->close();
             return Ends{reader, issuer + (t.registry.keyCount() != keys ? "+admitted" : "")};
         },
         {"unreachable_same_wifi", "request_gone"}},
        {"a reply sealed with a wrong key",
         [](FormPairingTest& t) {
             auto& host = t.device();
             auto& parent = t.parentDevice();
             const auto request = t.run(makeRequestOf(host.form, "apple"));
             auto waiting = t.waitFor(request);
             auto qr = LocalQR::parse(request->qr(), [](const std::string&) { return true; });
             qr.key[0] ^= 1;
             const auto reader = t.codeOf(pairingAnswer(parent.form, qr.encoded(), confirmBy(std::make_shared<Asked>())));
             request->close();
             return Ends{reader, endOf(t, waiting) + (request->add() ? "+add" : "")};
         },
         {"connection_closed", "request_gone"}},
        {"a QR whose hash is not the hello's", withHash(Binding::b64u(Bytes(32, 9))),
         {"request_invalid", "request_gone"}},
        {"a QR without a hash", withHash(std::nullopt), {"request_invalid", "request_gone"}},
        {"a code text answered after its request ended",
         [](FormPairingTest& t) {
             auto& host = t.device({.keyholes = false, .rulesAppId = "dev.brenvik.quillon"});
             auto& parent = t.parentDevice();
             const auto request = t.run(makeRequestOf(host.form, "apple"));
             request->close();
             const auto answer =
                 t.run(pairingAnswer(parent.form, *request->code(), confirmBy(std::make_shared<Asked>())));
             const auto* link = answer.link();
             if (!link) return Ends{"no link", ""};
             return Ends{link->cause.value_or("no cause"), t.codeOf(pairingTake(host.form, link->link))};
         },
         {"unreachable_same_wifi", "request_gone"}},
        {"a return link replayed",
         [](FormPairingTest& t) {
             auto& host = t.device({.keyholes = false, .rulesAppId = "dev.brenvik.quillon"});
             auto& parent = t.parentDevice();
             // The code's issuer is this very device, so the answer is a return link at once.
             parent.networks = {{"127.0.0.1", 8}};
             const auto request = t.run(makeRequestOf(host.form, "apple"));
             auto waiting = t.waitFor(request);
             const auto answer =
                 t.run(pairingAnswer(parent.form, *request->code(), confirmBy(std::make_shared<Asked>())));
             const auto* link = answer.link();
             if (!link) return Ends{"no link", ""};
             const auto first = t.run(pairingTake(host.form, link->link));
             const auto delivered = t.run(waiting.value());
             const auto replay = t.codeOf(pairingTake(host.form, link->link));
             request->close();
             return Ends{link->cause ? "cause" : "", replay + (first.joined() || delivered.joined() ? "+add" : "")};
         },
         {"", "request_gone"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto ends = row.play(*this);
        EXPECT_EQ(ends.reader, row.expected.reader);
        EXPECT_EQ(ends.issuer, row.expected.issuer);
    }
}

}  // namespace
}  // namespace vellicor::formtest
