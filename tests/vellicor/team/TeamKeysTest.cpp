/*
 * Tests TeamKeys against a FailingStore that can be made to fail chosen operations. It covers the
 * hex label that names a key item, and reading a held key, which needs both a membership record
 * under "teamref:" plus the team and a valid 32-byte key item. It also covers adopting a key,
 * which moves a parked "team:pending" key into place, discarding the pending key, and forgetting a
 * team, where the key item is removed before the record. The fixture gives each test a fresh
 * store, a TeamKeys for app "quillon" and two generated keys.
 */
#include <gtest/gtest.h>

#include "vellicor/team/ErrorCode.h"
#include "vellicor/team/TeamTestIds.h"

#include "crypto/Sha256.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/team/TeamKeys.h"
#include "vellicor/team/TeamKeysAdoptSuite.h"
#include "vellicor/team/TeamStoreFixtures.h"

namespace vellicor {
namespace {

using teamtest::FailingStore;
using PrivateKey = TeamKeys::PrivateKey;

const std::string kApp = "quillon";

// Copies the key's raw scalar into Bytes so that store contents can be compared byte for byte.
Bytes raw(const PrivateKey& key) {
    const auto s = key.rawScalar();
    return Bytes(s.begin(), s.end());
}

using teamtest::codeOf;

class TeamKeysTest : public ::testing::Test {
protected:
    std::shared_ptr<FailingStore> store = std::make_shared<FailingStore>();
    TeamKeys keys{store, kApp};
    PrivateKey k1 = PrivateKey::generateCompact();
    PrivateKey k2 = PrivateKey::generateCompact();

    // Rebuilds the store name of an entry's key item: "team:" followed by the label of app, team
    // and entry.
    std::string item(const std::string& entry) { return "team:" + TeamKeys::label(kApp, kTeam, entry); }
    std::string ref() { return "teamref:" + kTeam; }
};

// The label is 64 lowercase hex characters, and its first two digits come from the SHA-256 of
// "vct1:a:b:c". Computing it twice gives the same text.
TEST_F(TeamKeysTest, LabelIsTheHexHashOfTheJoinedTexts) {
    const auto label = TeamKeys::label("a", "b", "c");
    EXPECT_EQ(label.size(), 64u);
    EXPECT_EQ(label.find_first_not_of("0123456789abcdef"), std::string::npos);
    const auto digest = crypto::Sha256::digest(std::string_view("vct1:a:b:c"));
    // Turns digest byte 0 into two hex digits, from the high nibble and then the low nibble.
    EXPECT_EQ(label.substr(0, 2),
              (std::string{"0123456789abcdef"[digest[0] >> 4], "0123456789abcdef"[digest[0] & 15]}));
    EXPECT_EQ(label, TeamKeys::label("a", "b", "c"));
    // Joined, not escaped: only the joined text counts.
    EXPECT_EQ(TeamKeys::label("a:b", "c", "d"), TeamKeys::label("a", "b:c", "d"));
}

// Each write adds one missing condition, and the call reports not_member until both the record and
// a 32-byte nonzero key exist. A 31-byte item is refused for its length.
TEST_F(TeamKeysTest, KeyNeedsARecordAndAValidKeyItem) {
    EXPECT_EQ(codeOf([&] { keys.key(kTeam); }), "not_member");
    store->write(ref(), TeamKeys::Membership{"E1", "h"}.encode());
    EXPECT_EQ(codeOf([&] { keys.key(kTeam); }), "not_member");
    store->write(item("E1"), Bytes(31, 1));
    EXPECT_EQ(codeOf([&] { keys.key(kTeam); }), "not_member");
    store->write(item("E1"), Bytes(32, 0));  // zero is no scalar
    EXPECT_EQ(codeOf([&] { keys.key(kTeam); }), "not_member");
    store->write(item("E1"), raw(k1));
    const auto held = keys.key(kTeam);
    EXPECT_EQ(raw(held.key), raw(k1));
    EXPECT_EQ(held.membership, (TeamKeys::Membership{"E1", "h"}));
    // A record whose entry is a number is no membership, so key() fails again even though the key
    // item is still stored.
    store->write(ref(), bytesOf("{\"entry\":1}"));
    EXPECT_EQ(keys.membership(kTeam), std::nullopt);
    EXPECT_EQ(codeOf([&] { keys.key(kTeam); }), "not_member");
}

// After the second adopt, only E2's key and the record naming E2 remain. E1's item is removed, and
// the pending item is cleared each time.
TEST_F(TeamKeysTest, AdoptingAnotherEntryMovesTheKeyAndClearsThePendingItem) {
    keys.park(k1);
    keys.adopt(k1, kTeam, "E1", "h1");
    EXPECT_FALSE(store->items().count("team:pending"));
    keys.park(k2);
    keys.adopt(k2, kTeam, "E2", "h2");
    const auto items = store->items();
    EXPECT_EQ(items, (FailingStore::Items{{item("E2"), raw(k2)}, {ref(), TeamKeys::Membership{"E2", "h2"}.encode()}}));
}

// Adopting under an entry that already has a key replaces that key and leaves one key item.
TEST_F(TeamKeysTest, ReadoptingTheSameEntryOverwritesItsKey) {
    keys.adopt(k1, kTeam, "E1", "h");
    keys.adopt(k2, kTeam, "E1", "h");
    EXPECT_EQ(store->items(),
              (FailingStore::Items{{item("E1"), raw(k2)}, {ref(), TeamKeys::Membership{"E1", "h"}.encode()}}));
}

// discardPending removes the pending item only when it holds the given key. An empty slot is not
// an error.
TEST_F(TeamKeysTest, DiscardPendingLeavesALaterKeyAlone) {
    keys.park(k2);
    keys.discardPending(k1);
    EXPECT_EQ(store->items().at("team:pending"), raw(k2));
    keys.discardPending(k2);
    EXPECT_FALSE(store->items().count("team:pending"));
    keys.discardPending(k2);  // nothing there: no failure
}

// Removing the key item comes first. If that removal fails, forget raises "keychain" and the
// record stays, so a later forget still finds the entry and can finish.
TEST_F(TeamKeysTest, ForgetDeletesKeyThenRecordAndKeepsTheRecordWhenTheKeyStays) {
    keys.forget(kTeam);  // not a member: nothing to do, no failure
    keys.adopt(k1, kTeam, "E1", "h");
    // Makes the store fail the removal of E1's key item until heal() is called.
    store->failOn("remove " + item("E1"));
    EXPECT_EQ(codeOf([&] { keys.forget(kTeam); }), "keychain");
    EXPECT_TRUE(store->items().count(ref()));
    store->heal();
    keys.forget(kTeam);
    EXPECT_TRUE(store->items().empty());
    // A damaged record is forgotten on its own.
    store->write(ref(), bytesOf("not json"));
    keys.forget(kTeam);
    EXPECT_TRUE(store->items().empty());
}

// Gives the typed adopt suite a fresh in-memory store for each test and ignores its text argument.
struct TeamMemoryFactory {
    static std::shared_ptr<PassStore> make(const std::string&) { return std::make_shared<InMemoryPassStore>(); }
};

}  // namespace
}  // namespace vellicor

namespace teamtest {
using InMemoryStores = ::testing::Types<vellicor::TeamMemoryFactory>;
// Runs every TeamKeysAdoptSuite test with the in-memory store.
INSTANTIATE_TYPED_TEST_SUITE_P(InMemory, TeamKeysAdoptSuite, InMemoryStores);
}  // namespace teamtest
