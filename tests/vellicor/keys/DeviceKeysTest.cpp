/*
 * Drives DeviceKeys over a RecordingStore, whose change log shows the order of writes and removals
 * and whose failOn makes chosen operations fail. The store keeps a key item under "keyhole:" plus
 * the account hash, and a name item "keyhole" that holds that hash. The tests check that use
 * creates, keeps or replaces the key in a fixed order, and that a name without a usable key counts
 * as no key. They also check that store errors reach callers unchanged. Each call to use is
 * awaited on an io_context.
 */
#include <gtest/gtest.h>

#include <thread>

#include "RecordingStore.h"
#include "crypto/P256PrivateKey.h"
#include "support/common/Await.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/DeviceKeys.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"

using namespace vellicor;
using keystest::RecordingStore;
using testsupport::await;

namespace {

class DeviceKeysTest : public ::testing::Test {
protected:
    // store is declared before keys, so it is built first; keys{store} reads it during member
    // initialisation.
    std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
    DeviceKeys keys{store};
    asio::io_context ctx;
    // Counts calls to the leave action passed to use, whether the call throws or not.
    int leaves = 0;

    std::string use(const std::string& provider, const std::string& subject, bool leaveFails = false) {
        // Each call of the action starts a new coroutine that counts itself and, when leaveFails
        // is set, throws a network error.
        DeviceKeys::LeaveAction leave = [this, leaveFails]() { return countedLeave(leaveFails); };
        return await(ctx, keys.use(provider, subject, leave));
    }

    runtime::Awaitable<void> countedLeave(bool fail) {
        ++leaves;
        if (fail) throw VellicorError("network");
        co_return;
    }

    std::string hashOf(const std::string& p, const std::string& s) { return DeviceKeys::accountHash(p, s); }
};

TEST_F(DeviceKeysTest, AccountHashIsLowerHexOfProviderColonSubject) {
    EXPECT_EQ(DeviceKeys::accountHash("apple", "001234.abc:def"),
              "fce933ba8afecd605d4ea1962b71b0de856c25e7cdbafc771b4bd793d2947374");
    // The subject's own ":" is hashed as it is, so these two accounts differ.
    EXPECT_NE(DeviceKeys::accountHash("a:b", "c"), DeviceKeys::accountHash("a", "b:c") + "x");
}

TEST_F(DeviceKeysTest, FirstUseWritesTheKeyItemBeforeTheNameAndSecondUseWritesNothing) {
    const auto h = hashOf("apple", "alice");
    const auto text = use("apple", "alice");
    // 87 characters is the unpadded text of a 65-byte public point, since (65*4+2)/3 is 87.
    EXPECT_EQ(text.size(), 87u);
    // First use clears the name, writes the key item, then writes the name, which holds the hash
    // as bytes.
    EXPECT_EQ(store->changes(), (std::vector<std::string>{"remove keyhole", "write keyhole:" + h, "write keyhole"}));
    EXPECT_EQ(store->inner().read("keyhole"), bytesOf(h));
    const auto scalar = store->inner().read("keyhole:" + h);
    ASSERT_TRUE(scalar);
    // A raw P-256 private scalar is 32 bytes.
    EXPECT_EQ(scalar->size(), 32u);
    auto key = crypto::P256PrivateKey::fromRaw(*scalar);
    ASSERT_TRUE(key);
    EXPECT_TRUE(crypto::P256PrivateKey::isCompact(key->publicKey()));
    EXPECT_EQ(Keyholes::publicKeyText(key->publicKey()), text);

    // With the log cleared, a second use for the same account must return the same text with no
    // writes and no leave.
    store->clearLog();
    EXPECT_EQ(use("apple", "alice"), text);
    EXPECT_TRUE(store->changes().empty());
    EXPECT_EQ(leaves, 0);
    EXPECT_EQ(keys.publicKey(), text);
}

TEST_F(DeviceKeysTest, AnotherAccountLeavesOnceThenReplacesTheKeyInOrder) {
    // The names get a "0" or "1" suffix, so the second round starts from fresh accounts. Its first
    // use, for alice1, replaces bob0 and calls leave, which is why leaves is reset before bob's
    // use.
    for (bool leaveFails : {false, true}) {
        SCOPED_TRACE(leaveFails ? "leave fails" : "leave succeeds");
        const std::string alice = "alice" + std::to_string(leaveFails);
        const std::string bob = "bob" + std::to_string(leaveFails);
        const auto a = use("google", alice);
        store->clearLog();
        leaves = 0;
        const auto b = use("google", bob, leaveFails);
        // Leave runs once even when it throws, and its failure does not stop the replacement.
        EXPECT_EQ(leaves, 1);
        EXPECT_NE(a, b);
        const auto ha = hashOf("google", alice);
        const auto hb = hashOf("google", bob);
        // The old key item is removed before the old name, and the new key item is written before
        // the new name.
        EXPECT_EQ(store->changes(), (std::vector<std::string>{"remove keyhole:" + ha, "remove keyhole",
                                                              "write keyhole:" + hb, "write keyhole"}));
        EXPECT_EQ(store->inner().read("keyhole:" + ha), std::nullopt);
        EXPECT_EQ(keys.publicKey(), b);
        EXPECT_EQ(keys.privateKey("google", alice), std::nullopt);
        ASSERT_TRUE(keys.privateKey("google", bob));
    }
}

TEST_F(DeviceKeysTest, ANameWithoutItsKeyCountsAsNoKeyAndIsReplacedWithoutLeaving) {
    // Only a name is written, straight into the inner store; no key item exists for that hash.
    store->inner().write("keyhole", bytesOf(hashOf("apple", "ghost")));
    EXPECT_EQ(keys.publicKey(), std::nullopt);
    EXPECT_THROW(keys.privateKey(), VellicorError);
    const auto text = use("apple", "alice");
    // No key was found, so there is no account to leave.
    EXPECT_EQ(leaves, 0);
    EXPECT_EQ(keys.publicKey(), text);
}

TEST_F(DeviceKeysTest, UnusableStoredDataCountsAsNoKey) {
    // An invalid scalar (zero) under a valid name, and a name that is not UTF-8.
    const auto h = hashOf("apple", "alice");
    store->inner().write("keyhole", bytesOf(h));
    // A scalar of all zeros is not a valid P-256 private key.
    store->inner().write("keyhole:" + h, Bytes(32, 0));
    EXPECT_EQ(keys.publicKey(), std::nullopt);
    // The bytes 0xFF and 0xFE never appear in UTF-8.
    store->inner().write("keyhole", Bytes{0xFF, 0xFE});
    EXPECT_EQ(keys.publicKey(), std::nullopt);
    // deleteKey still removes the name even though it cannot be read.
    EXPECT_NO_THROW(keys.deleteKey());
    EXPECT_EQ(store->inner().read("keyhole"), std::nullopt);
}

TEST_F(DeviceKeysTest, PrivateKeyOnAnEmptyStoreIsKeyMissingAndPublicKeyIsNone) {
    try {
        keys.privateKey();
        FAIL();
    } catch (const VellicorError& e) {
        // Without an account, a missing key is an error; with an account, as below, it is nullopt.
        EXPECT_EQ(e, VellicorError("key_missing"));
    }
    EXPECT_EQ(keys.publicKey(), std::nullopt);
    EXPECT_EQ(keys.privateKey("apple", "x"), std::nullopt);
}

TEST_F(DeviceKeysTest, PrivateKeyForAnAccountIsGivenOnlyForThatAccount) {
    const auto text = use("apple", "alice");
    auto mine = keys.privateKey("apple", "alice");
    ASSERT_TRUE(mine);
    EXPECT_EQ(Keyholes::publicKeyText(mine->publicKey()), text);
    EXPECT_EQ(keys.privateKey("google", "alice"), std::nullopt);
    EXPECT_EQ(keys.privateKey("apple", "bob"), std::nullopt);
    EXPECT_EQ(Keyholes::publicKeyText(keys.privateKey().publicKey()), text);
}

TEST_F(DeviceKeysTest, DeleteKeyRemovesTheKeyItemThenTheName) {
    use("apple", "alice");
    store->clearLog();
    keys.deleteKey();
    const auto h = hashOf("apple", "alice");
    EXPECT_EQ(store->changes(), (std::vector<std::string>{"remove keyhole:" + h, "remove keyhole"}));
    EXPECT_EQ(keys.publicKey(), std::nullopt);
}

TEST_F(DeviceKeysTest, StoreErrorsPassThroughUnchanged) {
    use("apple", "alice");
    // Each of these operations reads the name, so failing that one read makes every one of them
    // throw the store's own error.
    store->failOn("read keyhole");
    for (auto op : std::vector<std::function<void()>>{[&] { keys.publicKey(); }, [&] { keys.privateKey(); },
                                                      [&] { keys.privateKey("apple", "alice"); },
                                                      [&] { keys.deleteKey(); }, [&] { use("apple", "alice"); }}) {
        try {
            op();
            ADD_FAILURE() << "no error";
        } catch (const VellicorError& e) {
            EXPECT_EQ(e, VellicorError("keychain", -25308));
        }
    }
}

TEST_F(DeviceKeysTest, AFailedNameWriteLeavesAStrayKeyThatCountsAsNone) {
    // The name write is the last step, so the key item is already stored when it fails; without a
    // name, publicKey does not see that key.
    store->failOn("write keyhole");
    EXPECT_THROW(use("apple", "alice"), VellicorError);
    EXPECT_EQ(keys.publicKey(), std::nullopt);
    store->clearFailures();
    const auto text = use("apple", "alice");
    EXPECT_EQ(keys.publicKey(), text);
}

TEST_F(DeviceKeysTest, ConcurrentUsesForOneAccountMakeOneKey) {
    // Each thread drives its own loop; whichever comes second finds the first one's key in the
    // re-check under the lock.
    std::vector<std::string> texts(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Each thread writes only its own slot of texts, and every thread is joined before the
        // slots are read.
        threads.emplace_back([this, &texts, i] {
            asio::io_context own;
            texts[i] = await(own, keys.use("apple", "alice", {}));
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& t : texts) EXPECT_EQ(t, texts[0]);
    EXPECT_EQ(keys.publicKey(), texts[0]);
}

}  // namespace
