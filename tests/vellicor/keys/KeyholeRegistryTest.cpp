// The registry client against the fake keyhole registry over real HTTP (libcurl): every
// request must carry a header the fake verifies from first principles.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "RecordingStore.h"
#include "support/common/Await.h"
#include "support/http/PooledHttp.h"
#include "support/registry/FakeRegistry.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/KeyholeClient.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"

using namespace vellicor;
using fakes::FakeRegistry;
using keystest::RecordingStore;
using testsupport::await;

namespace {

// Each test gets its own fake registry, event loop and pair of clients. Both clients share one
// HTTP session and name the same app id against the same registry base. Members are initialized in
// declaration order, so registry must stay above client and parent, whose initializers call
// registry.base(), and store must stay above keys.
class KeyholeRegistryTest : public ::testing::Test {
protected:
    // Records every request it receives, with whether its header verified, and answers from
    // replies queued with enqueue when there are any.
    FakeRegistry registry;
    std::shared_ptr<HttpSession> http = testsupport::pooledHttp();
    // The loop on which run and failure drive each awaited operation.
    asio::io_context ctx;

    // This device (the child) and a parent device, each with its own store and client.
    std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
    // The child's keys sit on a RecordingStore, so tests can make chosen store operations throw
    // through store->failOn.
    std::shared_ptr<DeviceKeys> keys = std::make_shared<DeviceKeys>(store);
    KeyholeClient client{registry.base(), "quillon", keys, http};
    // The parent's keys use a plain in-memory store, which no test inspects or breaks.
    std::shared_ptr<DeviceKeys> parentKeys = std::make_shared<DeviceKeys>(std::make_shared<InMemoryPassStore>());
    KeyholeClient parent{registry.base(), "quillon", parentKeys, http};

    // Drives the operation to completion on ctx and returns its result; any exception reaches the
    // test.
    template <class T>
    T run(runtime::Awaitable<T> work) {
        return await(ctx, std::move(work));
    }

    // Returns the VellicorError the operation throws. If the operation finishes without one, the
    // sentinel code "no error" makes an EXPECT_EQ against the expected error fail with a readable
    // value. Other exception types still escape.
    template <class T>
    VellicorError failure(runtime::Awaitable<T> work) {
        try {
            await(ctx, std::move(work));
        } catch (const VellicorError& e) {
            return e;
        }
        return VellicorError("no error");
    }

    // Has the child's DeviceKeys use the account ("apple", "alice") and returns the key text. This
    // is the same text that later follows "k=" in the request header and that recovery and recover
    // compare against.
    std::string childKey() { return run(keys->use("apple", "alice", {})); }

    // The parent registers itself and signs an Add for the child's key.
    Add admittedChild(KeyholeRole role = KeyholeRole::child) {
        run(parentKeys->use("apple", "alice", {}));
        run(parent.start());
        return Keyholes::signAdd("quillon", childKey(), role, std::chrono::system_clock::now(), *parentKeys);
    }

    // Every request the fake saw must have passed its header check and been sent as JSON. On
    // failure, the target and the fake's reason are printed.
    void expectAllVerified() {
        for (const auto& seen : registry.requests()) {
            EXPECT_TRUE(seen.verified) << seen.target << ": " << seen.problem;
            EXPECT_EQ(seen.contentType, "application/json");
        }
    }
};

TEST_F(KeyholeRegistryTest, EveryOperationIsSentSignedAndItsAnswerRead) {
    const auto add = admittedChild();
    const auto pub = Keyholes::publicKeyText(keys->privateKey().publicKey());
    // The entry the registry gave the parent at start, which the child's recovery snapshot must
    // list as its only parent.
    const auto parentEntry = registry.entryOf(add.signer)->entry;

    // Sent to /v1/keys/accept; the answer is the child's own registry record.
    const auto accepted = run(client.sendAdd(add));
    EXPECT_EQ(accepted.role, KeyholeRole::child);
    EXPECT_EQ(run(client.me()), accepted);

    // The snapshot for the child's own key, read from /v1/keys/recovery, names the child's entry
    // and its admitting parent.
    const auto snapshot = run(client.recovery(pub));
    EXPECT_EQ(snapshot.entry, accepted.entry);
    EXPECT_EQ(snapshot.parents, std::vector<std::string>{parentEntry});

    const auto recovered = run(client.recover(snapshot, pub, "apple", "alice"));
    EXPECT_EQ(recovered.entry, accepted.entry);

    // The parent admits a third key through a browser consent.
    auto third = std::make_shared<DeviceKeys>(std::make_shared<InMemoryPassStore>());
    const auto thirdKey = run(third->use("google", "carol", {}));
    const auto admitAdd =
        Keyholes::signAdd("quillon", thirdKey, KeyholeRole::child, std::chrono::system_clock::now(), *parentKeys);
    // Filler id, expiry and signature built from repeated bytes. The fake accepts them, so only
    // the wire form is under test here.
    const AdmitConsent consent{Binding::b64u(Bytes(16, 7)), 1'800'000'000'000, Binding::b64u(Bytes(64, 9))};
    run(parent.admit(admitAdd, consent));
    EXPECT_TRUE(registry.entryOf(thirdKey));

    // Three keys are registered at this point (parent, child and third), so signing out the
    // parent's others reports 2.
    EXPECT_EQ(run(parent.signOutOthers()), 2);
    run(parent.leave());
    // Leaving clears the parent's stored key as well as its registry entry, so no keys remain
    // registered.
    EXPECT_EQ(parentKeys->publicKey(), std::nullopt);
    EXPECT_EQ(registry.keyCount(), 0u);

    const auto seen = registry.requests();
    std::vector<std::string> targets;
    for (const auto& s : seen) targets.push_back(s.target);
    // One request per client call, in call order. DeviceKeys::use on the third key sends nothing,
    // and the parent's setup in admittedChild accounts for the first request.
    EXPECT_EQ(targets,
              (std::vector<std::string>{"/v1/keys/start", "/v1/keys/accept", "/v1/keys/me", "/v1/keys/recovery",
                                        "/v1/keys/recover", "/v1/keys/admit", "/v1/keys/others", "/v1/keys/leave"}));
    expectAllVerified();
    for (const auto& s : seen) EXPECT_TRUE(s.answeredError.empty()) << s.target << " " << s.answeredError;

    // Bodies in the encoder's default order, exactly as the service reads them.
    EXPECT_EQ(seen[0].body, R"({"role":"parent"})");
    EXPECT_EQ(seen[1].body, R"({"add":)" + add.toJson().dump() + "}");
    EXPECT_EQ(seen[2].body, "{}");
    // With exactly one parent, the recover body uses the single "parent" member rather than a
    // "parents" array.
    EXPECT_EQ(seen[4].body, R"({"entry":")" + snapshot.entry + R"(","parent":")" + parentEntry + R"("})");
    EXPECT_EQ(seen[5].body, R"({"add":)" + admitAdd.toJson().dump() + R"(,"consent":)" + consent.toJson().dump() + "}");
    EXPECT_EQ(seen[7].body, "{}");
}

TEST_F(KeyholeRegistryTest, TimeOffIsCorrectedOnceWithTheServiceTimeAndANewNonce) {
    childKey();
    static constexpr std::int64_t ahead = 3'600'000;  // the service's clock is an hour ahead
    registry.setClock([] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count() +
               ahead;
    });
    // With one minute of allowed skew, the hour's gap makes the first signed request fail with
    // time_off.
    registry.setAllowedSkew(std::chrono::minutes(1));
    // start alone produces two requests: the rejected one and a single retry using the time the
    // service sent back.
    run(client.start());
    auto seen = registry.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].answeredError, "time_off");
    EXPECT_TRUE(seen[1].answeredError.empty());
    EXPECT_NE(seen[0].nonce, seen[1].nonce);
    // The retry's signed time moves by roughly the hour. If the first time is t, the second is
    // near t + 3 600 000, so the gap exceeds 3 540 000, the hour less the minute of skew.
    EXPECT_GT(seen[1].time - seen[0].time, ahead - 60'000);
    expectAllVerified();

    // The offset stays: the next request goes through at once.
    run(client.me());
    // Three requests in total: the two from start plus one for me, with no second time_off.
    EXPECT_EQ(registry.requests().size(), 3u);
}

TEST_F(KeyholeRegistryTest, ASecondTimeOffOrOneWithoutNowEndsTheCall) {
    childKey();
    // Both replies carry a service time. The first triggers the single retry, and the second is
    // returned as the error instead of being retried again.
    registry.enqueue(FakeRegistry::timeOff(1));
    registry.enqueue(FakeRegistry::timeOff(2));
    EXPECT_EQ(failure(client.me()), VellicorError("time_off", 401));
    EXPECT_EQ(registry.requests().size(), 2u);

    // A time_off without a now member gives the client nothing to correct with, so the call fails
    // after one request, making three in total.
    registry.enqueue(FakeRegistry::timeOff(std::nullopt));
    EXPECT_EQ(failure(client.me()), VellicorError("time_off", 401));
    EXPECT_EQ(registry.requests().size(), 3u);
    expectAllVerified();
}

TEST_F(KeyholeRegistryTest, OnlyA401TimeOffIsRetried) {
    childKey();
    // A 401 with any other code ends the call at once.
    registry.enqueue(FakeRegistry::error(401, "key_invalid"));
    EXPECT_EQ(failure(client.me()), VellicorError("key_invalid", 401));
    nlohmann::json forbidden = {{"error", "time_off"}, {"now", 5}};
    // A time_off under status 403 is not retried either; the status must also be 401.
    registry.enqueue(FakeRegistry::raw(403, forbidden.dump(), "application/json"));
    EXPECT_EQ(failure(client.me()), VellicorError("time_off", 403));
    // One request per call, because neither reply was retried.
    EXPECT_EQ(registry.requests().size(), 2u);
}

// One row of the error table: a printable name, the canned reply the fake sends to me, and the
// error the call must throw.
struct MappingCase {
    const char* name;
    FakeRegistry::Canned reply;
    VellicorError expected;
};

// Lets googletest print a row by its name instead of dumping the struct's bytes.
void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }

class ErrorMapping : public KeyholeRegistryTest, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(ErrorMapping, AnswersMapToCodeAndStatus) {
    childKey();
    registry.enqueue(GetParam().reply);
    EXPECT_EQ(failure(client.me()), GetParam().expected);
    ASSERT_EQ(registry.requests().size(), 1u);  // nothing is retried or followed
    expectAllVerified();
}

// Non-2xx answers keep their status. Those whose body is not a well-formed error (empty, HTML, a
// non-string error, a non-integer now) become "internal", and a redirect is not followed. 2xx
// answers that do not read as the expected record, including a 204 with no body, become
// "bad_response".
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorMapping,
    ::testing::Values(
        MappingCase{"rate_limited", FakeRegistry::error(429, "slow_down"), VellicorError("slow_down", 429)},
        MappingCase{"server_empty", FakeRegistry::raw(500, ""), VellicorError("internal", 500)},
        MappingCase{"server_html", FakeRegistry::raw(503, "<html>busy</html>"), VellicorError("internal", 503)},
        MappingCase{"not_parent", FakeRegistry::error(404, "not_parent"), VellicorError("not_parent", 404)},
        MappingCase{"error_not_text", FakeRegistry::raw(400, R"({"error":5})", "application/json"),
                    VellicorError("internal", 400)},
        MappingCase{"now_not_integer",
                    FakeRegistry::raw(401, R"({"error":"time_off","now":"soon"})", "application/json"),
                    VellicorError("internal", 401)},
        MappingCase{"redirect", FakeRegistry::redirect("/elsewhere"), VellicorError("internal", 302)},
        MappingCase{"ok_not_json", FakeRegistry::raw(200, "hello"), VellicorError("bad_response", 200)},
        MappingCase{"ok_wrong_record", FakeRegistry::raw(200, R"({"entry":"e1"})", "application/json"),
                    VellicorError("bad_response", 200)},
        MappingCase{"ok_unknown_role", FakeRegistry::raw(200, R"({"entry":"e1","role":"owner"})", "application/json"),
                    VellicorError("bad_response", 200)},
        MappingCase{"no_content", FakeRegistry::raw(204, "", ""), VellicorError("bad_response", 204)}));

TEST_F(KeyholeRegistryTest, EmptyAnswersAcceptAnyJsonDocumentButNotAnEmptyBody) {
    childKey();
    // admit only needs some JSON document back, so even an array passes.
    registry.enqueue(FakeRegistry::raw(200, "[1,2]", "application/json"));
    EXPECT_NO_THROW(run(client.admit(Add{}, AdmitConsent{})));
    // An empty 204 is refused, even for admit.
    registry.enqueue(FakeRegistry::raw(204, "", ""));
    EXPECT_EQ(failure(client.admit(Add{}, AdmitConsent{})), VellicorError("bad_response", 204));
    // signOutOthers returns a count, so an empty object is not an answer it can read.
    registry.enqueue(FakeRegistry::raw(200, "{}", "application/json"));
    EXPECT_EQ(failure(client.signOutOthers()), VellicorError("bad_response", 200));
}

TEST_F(KeyholeRegistryTest, AnUnreachableServiceIsNetwork) {
    childKey();
    int port = 0;
    {
        // Binding to port 0 lets the system pick a free loopback port. The socket never listens
        // and is closed at once, so a connection to that port is refused.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port = ntohs(addr.sin_port);
        ::close(fd);
    }
    KeyholeClient offline("http://127.0.0.1:" + std::to_string(port) + "/v1", "quillon", keys, http);
    // A failed connection maps to the code "network", with no HTTP status given.
    EXPECT_EQ(failure(offline.me()), VellicorError("network"));
    // Leaving while offline still forgets the key, then reports the failure.
    EXPECT_EQ(failure(offline.leave()), VellicorError("network"));
    EXPECT_EQ(keys->publicKey(), std::nullopt);
}

TEST_F(KeyholeRegistryTest, LeaveDropsTheKeyEvenWhenTheServiceFails) {
    childKey();
    // The service answers leave with a bare 500.
    registry.enqueue(FakeRegistry::raw(500, ""));
    EXPECT_EQ(failure(client.leave()), VellicorError("internal", 500));
    // The key is gone even though the call failed.
    EXPECT_EQ(keys->publicKey(), std::nullopt);
    EXPECT_EQ(registry.requests().size(), 1u);
    // Nothing left to leave with: returns at once, sends nothing.
    EXPECT_NO_THROW(run(client.leave()));
    EXPECT_EQ(registry.requests().size(), 1u);
    expectAllVerified();
}

TEST_F(KeyholeRegistryTest, AFailureToDropTheKeyComesBeforeTheServiceOutcome) {
    const auto pub = childKey();
    // Pre-registers the child's key so the service side of leave succeeds.
    registry.registerKey(pub, {"e9", "child", {}});
    // Any store operation starting with "remove keyhole" throws.
    store->failOn("remove keyhole*");
    // The store's error is what leave reports, not the service's successful answer.
    EXPECT_EQ(failure(client.leave()), VellicorError("keychain", -25308));
    EXPECT_FALSE(registry.entryOf(pub));  // the service did accept it
}

TEST_F(KeyholeRegistryTest, LeaveWithAStoreReadFailureSendsNothing) {
    childKey();
    // When the key cannot be read, leave fails with the store's error before sending anything.
    store->failOn("read keyhole");
    EXPECT_EQ(failure(client.leave()), VellicorError("keychain", -25308));
    EXPECT_TRUE(registry.requests().empty());
}

TEST_F(KeyholeRegistryTest, KeyMatchingOperationsRefuseAnotherKeyBeforeSending) {
    // With no key stored yet, the call fails with key_missing.
    EXPECT_EQ(failure(client.recovery("anything")), VellicorError("key_missing"));
    const auto pub = childKey();
    // A key text other than the stored one is refused as account_changed.
    EXPECT_EQ(failure(client.recovery(pub + "x")), VellicorError("account_changed"));
    KeyholeRecovery snapshot{"e1", KeyholeRole::parent, {}};
    // recover also checks the account. The stored key was used for ("apple", "alice"), so "google"
    // or a different key text is refused.
    EXPECT_EQ(failure(client.recover(snapshot, pub, "google", "alice")), VellicorError("account_changed"));
    EXPECT_EQ(failure(client.recover(snapshot, pub + "x", "apple", "alice")), VellicorError("account_changed"));
    // All four refusals happen before any request is sent.
    EXPECT_TRUE(registry.requests().empty());
}

TEST_F(KeyholeRegistryTest, RecoverSendsParentsAsTheSnapshotHasThem) {
    const auto pub = childKey();
    // Zero, one and two parents, each recovered with the same key.
    for (const auto& parents : std::vector<std::vector<std::string>>{{}, {"p1"}, {"p1", "p2"}}) {
        KeyholeRecovery snapshot{"e1", KeyholeRole::parent, parents};
        run(client.recover(snapshot, pub, "apple", "alice"));
    }
    const auto seen = registry.requests();
    ASSERT_EQ(seen.size(), 3u);
    // Zero parents gives parent null, one gives a string, and two or more switch to the parents
    // array.
    EXPECT_EQ(seen[0].body, R"({"entry":"e1","parent":null})");
    EXPECT_EQ(seen[1].body, R"({"entry":"e1","parent":"p1"})");
    EXPECT_EQ(seen[2].body, R"({"entry":"e1","parents":["p1","p2"]})");
    expectAllVerified();
}

TEST_F(KeyholeRegistryTest, TheSignalHeaderVerifiesForAGetWithAnEmptyBody) {
    // What the host hands to its transport helper: a GET of the signal address under the base.
    const auto pub = childKey();
    const std::string url = registry.origin() + "/v1/signal";
    // header builds the signed header value for a method, full URL and body. Here it must exist
    // for a GET of a path under the registry's base.
    const auto header = client.header("GET", url, "");
    ASSERT_TRUE(header);
    // rfind with position 0 matches only at the start, so this checks that the header begins with
    // the version, the key text and the time field.
    EXPECT_EQ(header->rfind("v1 k=" + pub + " t=", 0), 0u);
}

}  // namespace
