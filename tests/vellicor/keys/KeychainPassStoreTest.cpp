/*
 * Tests how KeychainPassStore turns Keychain statuses into results for reads, writes and removals.
 * It uses ScriptedKeychain, a KeychainBackend fake that keeps items in a map, logs each call with
 * its account and can return queued statuses instead of acting. The expectations show that a write
 * tries update first and falls back to add only on item-not-found. Missing items read as nullopt
 * and remove without error, while the other statuses tried are thrown as a "keychain"
 * VellicorError that carries the status. The shared PassStoreSuite then runs against both the
 * in-memory store and a KeychainPassStore over a locked fake that lasts for the whole process.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "PassStoreSuite.h"
#include "vellicor/keys/InMemoryPassStore.h"
#include "vellicor/keys/KeychainPassStore.h"
#include "vellicor/keys/VellicorError.h"

using namespace vellicor;

namespace {

// A Keychain that keeps items in a map, records its calls and answers with scripted statuses.
class ScriptedKeychain final : public KeychainBackend {
public:
    std::map<std::string, Bytes> items;  // service + "/" + account
    std::vector<std::string> calls;
    // Every call of any kind takes the front status, so a test queues statuses in the order the
    // store will call.
    std::deque<std::int32_t> scripted;  // statuses returned instead of acting, in order

    std::int32_t copyMatching(const Query& q, std::optional<Bytes>& out) override {
        calls.push_back("copy " + q.account);
        if (auto s = next()) return *s;
        auto it = items.find(id(q));
        // When the item is missing, out is left untouched.
        if (it == items.end()) return kItemNotFound;
        out = it->second;
        return kSuccess;
    }
    std::int32_t update(const Query& q, const Bytes& value) override {
        calls.push_back("update " + q.account);
        if (auto s = next()) return *s;
        auto it = items.find(id(q));
        if (it == items.end()) return kItemNotFound;
        it->second = value;
        return kSuccess;
    }
    std::int32_t add(const Query& q, const Bytes& value) override {
        calls.push_back("add " + q.account);
        if (auto s = next()) return *s;
        items[id(q)] = value;
        return kSuccess;
    }
    std::int32_t remove(const Query& q) override {
        calls.push_back("remove " + q.account);
        if (auto s = next()) return *s;
        // erase returns 0 for an absent key, so removing a missing item reports kItemNotFound.
        return items.erase(id(q)) ? kSuccess : kItemNotFound;
    }

private:
    // The access group, or an empty string when there is none, is part of the key, so items in
    // different groups stay apart.
    static std::string id(const Query& q) { return q.service + "/" + q.account + "/" + q.accessGroup.value_or(""); }
    std::optional<std::int32_t> next() {
        if (scripted.empty()) return std::nullopt;
        auto s = scripted.front();
        scripted.pop_front();
        return s;
    }
};

// Returns the VellicorError that f throws, or VellicorError("none") when it throws nothing, so a
// missing error shows up as a mismatch in EXPECT_EQ.
VellicorError caught(const std::function<void()>& f) {
    try {
        f();
    } catch (const VellicorError& e) {
        return e;
    }
    return VellicorError("none");
}

TEST(KeychainPassStore, WriteUpdatesAndFallsBackToAddOnlyForAMissingItem) {
    auto kc = std::make_shared<ScriptedKeychain>();
    KeychainPassStore store("svc", std::nullopt, kc);
    store.write("k", {1});
    // The first write finds nothing to update, so it falls back to add; the second finds the item
    // and stops at update.
    EXPECT_EQ(kc->calls, (std::vector<std::string>{"update k", "add k"}));
    kc->calls.clear();
    store.write("k", {2});
    EXPECT_EQ(kc->calls, (std::vector<std::string>{"update k"}));
    EXPECT_EQ(store.read("k"), Bytes{2});
}

TEST(KeychainPassStore, AFailedUpdateIsThrownWithoutTryingToAdd) {
    auto kc = std::make_shared<ScriptedKeychain>();
    KeychainPassStore store("svc", std::nullopt, kc);
    kc->scripted = {-25308};
    EXPECT_EQ(caught([&] { store.write("k", {1}); }), VellicorError("keychain", -25308));
    // Only update was called: the queued status is not item-not-found, so no add is tried.
    EXPECT_EQ(kc->calls, (std::vector<std::string>{"update k"}));
}

TEST(KeychainPassStore, AFailedAddAfterAMissingItemIsThrown) {
    auto kc = std::make_shared<ScriptedKeychain>();
    KeychainPassStore store("svc", std::nullopt, kc);
    // The first status answers update and sends the write on to add, which receives the second.
    kc->scripted = {KeychainBackend::kItemNotFound, -25299};
    EXPECT_EQ(caught([&] { store.write("k", {1}); }), VellicorError("keychain", -25299));
}

TEST(KeychainPassStore, MissingItemsAreNeverErrorsOtherStatusesAlwaysAre) {
    auto kc = std::make_shared<ScriptedKeychain>();
    KeychainPassStore store("svc", std::nullopt, kc);
    EXPECT_EQ(store.read("absent"), std::nullopt);
    EXPECT_NO_THROW(store.remove("absent"));
    // The lowest int32 value checks that the most negative status comes through unchanged.
    for (std::int32_t status : {-25291, -2070, -128, std::numeric_limits<std::int32_t>::min()}) {
        // Two copies, because read consumes one and remove the other.
        kc->scripted = {status, status};
        const auto readError = caught([&] { store.read("k"); });
        EXPECT_EQ(readError, VellicorError("keychain", status));
        EXPECT_LT(readError.status(), 0);  // sign-extended: never mistaken for an HTTP status
        EXPECT_FALSE(readError.reason().has_value());
        EXPECT_FALSE(readError.detail().has_value());
        EXPECT_EQ(caught([&] { store.remove("k"); }), VellicorError("keychain", status));
    }
}

TEST(KeychainPassStore, SuccessWithoutBytesReadsAsNone) {
    struct Empty final : KeychainBackend {
        std::int32_t copyMatching(const Query&, std::optional<Bytes>& out) override {
            // Success with out left empty must still read as nullopt, not as empty Bytes.
            out.reset();
            return kSuccess;
        }
        std::int32_t update(const Query&, const Bytes&) override { return kSuccess; }
        std::int32_t add(const Query&, const Bytes&) override { return kSuccess; }
        std::int32_t remove(const Query&) override { return kSuccess; }
    };
    KeychainPassStore store("svc", std::nullopt, std::make_shared<Empty>());
    EXPECT_EQ(store.read("k"), std::nullopt);
}

TEST(KeychainPassStore, EveryQueryCarriesTheServiceAndAccessGroup) {
    struct Capture final : KeychainBackend {
        std::vector<Query> seen;
        std::int32_t copyMatching(const Query& q, std::optional<Bytes>&) override {
            seen.push_back(q);
            return kItemNotFound;
        }
        std::int32_t update(const Query& q, const Bytes&) override {
            seen.push_back(q);
            return kSuccess;
        }
        std::int32_t add(const Query& q, const Bytes&) override {
            seen.push_back(q);
            return kSuccess;
        }
        std::int32_t remove(const Query& q) override {
            seen.push_back(q);
            return kSuccess;
        }
    };
    auto kc = std::make_shared<Capture>();
    KeychainPassStore store("dev.brenvik.vellicor.keyholes", std::string("group"), kc);
    store.read("a");
    store.write("b", {});
    store.remove("c");
    // Three queries: the read, one update (it succeeds, so no add follows) and the remove.
    ASSERT_EQ(kc->seen.size(), 3u);
    for (const auto& q : kc->seen) {
        EXPECT_EQ(q.service, "dev.brenvik.vellicor.keyholes");
        EXPECT_EQ(q.accessGroup, std::optional<std::string>("group"));
    }
    EXPECT_EQ(kc->seen[0].account, "a");
    EXPECT_EQ(kc->seen[2].account, "c");
}

TEST(VellicorError, EqualityComparesAllFourFieldsAndTheDescriptionIsTheCode) {
    // status defaults to 0, so these two match; a third argument of 0 differs from its default
    // nullopt.
    EXPECT_EQ(VellicorError("bad_request"), VellicorError("bad_request", 0));
    EXPECT_FALSE(VellicorError("bad_request") == VellicorError("bad_request", 0, 0));
    EXPECT_FALSE(VellicorError("x", 0, std::nullopt, "d") == VellicorError("x"));
    // what() gives the code alone, without the status.
    EXPECT_STREQ(VellicorError("time_off", 401).what(), "time_off");
}

// The shared store behaviour, for the in-memory store and the Keychain algorithm over a map.
struct InMemoryFactory {
    // Each call to make returns a separate InMemoryPassStore, so two handles never see each
    // other's items.
    static constexpr bool sharesAcrossHandles = false;
    static std::shared_ptr<PassStore> make(const std::string&) { return std::make_shared<InMemoryPassStore>(); }
};

struct ScriptedKeychainFactory {
    static constexpr bool sharesAcrossHandles = true;
    static std::shared_ptr<PassStore> make(const std::string& service) {
        // The backend is static, so every store made here shares one map for the life of the
        // process; items are still kept apart by service in the key.
        static auto backend = std::make_shared<LockedKeychain>();
        return std::make_shared<KeychainPassStore>(service, std::nullopt, backend);
    }
    // The map fake is not thread-safe by itself; the real Keychain is.
    struct LockedKeychain final : KeychainBackend {
        std::mutex m;
        ScriptedKeychain inner;
        std::int32_t copyMatching(const Query& q, std::optional<Bytes>& out) override {
            // Each call holds m, so concurrent callers never touch inner's map, log or queue at
            // the same time.
            std::lock_guard g(m);
            return inner.copyMatching(q, out);
        }
        std::int32_t update(const Query& q, const Bytes& v) override {
            std::lock_guard g(m);
            return inner.update(q, v);
        }
        std::int32_t add(const Query& q, const Bytes& v) override {
            std::lock_guard g(m);
            return inner.add(q, v);
        }
        std::int32_t remove(const Query& q) override {
            std::lock_guard g(m);
            return inner.remove(q);
        }
    };
};

using Stores = ::testing::Types<InMemoryFactory, ScriptedKeychainFactory>;

}  // namespace

namespace keystest {
// Stores, from the unnamed namespace above, is visible here, and the instantiation sits in
// keystest, where PassStoreSuite is named.
INSTANTIATE_TYPED_TEST_SUITE_P(Portable, PassStoreSuite, Stores);
}  // namespace keystest
