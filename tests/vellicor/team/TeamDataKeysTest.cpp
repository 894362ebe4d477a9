/*
 * Tests TeamDataKeys, which holds a set of numbered secrets per team and seals records under the
 * team's largest-numbered key. A record is b64u text of the bytes "vcd1", a 4-byte big-endian key
 * number and the sealed box. Its associated data binds the app, the team, the number and the
 * context. The tests read records back through Binding to check the layout, and show that
 * replacing or wiping a set zeroises the secrets it held.
 */
#include <gtest/gtest.h>

#include "vellicor/keys/Binding.h"
#include "vellicor/team/ErrorCode.h"
#include "vellicor/team/TeamDataKeys.h"
#include "vellicor/team/TeamTestIds.h"

namespace vellicor {
namespace {

using teamtest::codeOf;

// The fill byte makes each key's bytes distinct; in hold a number is truncated to 8 bits, so key
// 258 is filled with 2.
std::shared_ptr<TeamSecret> secretOf(std::uint8_t fill) { return std::make_shared<TeamSecret>(Bytes(32, fill)); }

class TeamDataKeysTest : public ::testing::Test {
protected:
    // The app name given here becomes part of every record's associated data.
    TeamDataKeys keys{"quillon"};
    const Bytes plain = bytesOf("hello");

    // Replaces the team's whole set, so earlier numbers not listed here are dropped.
    void hold(std::initializer_list<std::int64_t> numbers, const std::string& team = kTeam) {
        TeamDataKeys::KeySet set;
        for (auto n : numbers) set[n] = secretOf(static_cast<std::uint8_t>(n));
        keys.replace(team, std::move(set));
    }
    // Dereferences without a check, so it is only used on texts already known to decode.
    static Bytes bytesOfRecord(const std::string& record) { return *Binding::fromCanonicalB64u(record); }
    // Reads bytes 4 to 7 as a big-endian number, so {0, 0, 1, 2} gives 258.
    static std::uint32_t numberOf(const std::string& record) {
        const auto b = bytesOfRecord(record);
        return (std::uint32_t(b[4]) << 24) | (std::uint32_t(b[5]) << 16) | (std::uint32_t(b[6]) << 8) | b[7];
    }
};

// Keys are inserted as 3, 1, 2; seal still picks 3, and numbers lists them in ascending order.
TEST_F(TeamDataKeysTest, TheNewestKeyIsTheLargestNumber) {
    hold({3, 1, 2});
    const auto record = keys.seal(kTeam, "ctx", plain);
    EXPECT_EQ(numberOf(record), 3u);
    EXPECT_EQ(keys.open(kTeam, "ctx", record), plain);
    EXPECT_EQ(keys.numbers(kTeam), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(TeamDataKeysTest, TheRecordLayoutIsTagNumberAndTheSealedBox) {
    hold({258});
    const Bytes nonce(12, 0x5A);
    const auto record = keys.sealWithNonce(kTeam, "ctx", {}, nonce);
    // 4 tag bytes, 4 number bytes, a 12-byte nonce, no plaintext and a 16-byte tag make 36 bytes,
    // which are 48 characters of text.
    EXPECT_EQ(record.size(), 48u);
    const auto bytes = bytesOfRecord(record);
    ASSERT_EQ(bytes.size(), 36u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "vcd1");
    // 258 is 0x0102, stored big-endian in four bytes.
    EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 8), (Bytes{0, 0, 1, 2}));
    EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.begin() + 20), nonce);
    EXPECT_EQ(keys.open(kTeam, "ctx", record), Bytes{});
    // Dropping the last byte breaks the sealed box; open throws "record_invalid" rather than
    // returning nothing.
    EXPECT_EQ(codeOf([&] { keys.open(kTeam, "ctx", Binding::b64u(Bytes(bytes.begin(), bytes.end() - 1))); }),
              "record_invalid");
    // The same inputs and nonce give the same text; fresh nonces give different ones.
    EXPECT_EQ(keys.sealWithNonce(kTeam, "ctx", {}, nonce), record);
    EXPECT_NE(keys.seal(kTeam, "ctx", plain), keys.seal(kTeam, "ctx", plain));
    // A nonce of the wrong size is refused with "internal" before anything is sealed.
    EXPECT_EQ(codeOf([&] { keys.sealWithNonce(kTeam, "ctx", plain, Bytes(11, 1)); }), "internal");
}

TEST_F(TeamDataKeysTest, RecordsAreBoundToAppTeamNumberAndContext) {
    hold({1, 2});
    hold({1, 2}, "other-team");
    const auto record = keys.seal(kTeam, "ctx", plain);
    EXPECT_EQ(codeOf([&] { keys.open(kTeam, "other", record); }), "record_invalid");
    TeamDataKeys otherApp("other-app");
    TeamDataKeys::KeySet same;
    same[2] = secretOf(2);
    otherApp.replace(kTeam, std::move(same));
    // otherApp holds a key 2 with the same bytes, so only the app in the associated data makes
    // opening fail.
    EXPECT_EQ(codeOf([&] { otherApp.open(kTeam, "ctx", record); }), "record_invalid");
    // Another team text: no key of that number there, or a key that does not open it.
    EXPECT_EQ(codeOf([&] { keys.open("third-team", "ctx", record); }), "data_key_missing");
    // other-team's key 2 also has identical bytes, which shows that the team is bound in as well.
    EXPECT_EQ(codeOf([&] { keys.open("other-team", "ctx", record); }), "record_invalid");
    // A changed number field: missing when not held, refused when held.
    auto bytes = bytesOfRecord(record);
    // Number 9 is not held, so the key lookup fails first and gives "data_key_missing".
    bytes[7] = 9;
    EXPECT_EQ(codeOf([&] { keys.open(kTeam, "ctx", Binding::b64u(bytes)); }), "data_key_missing");
    // Key 1 is held but is not the key that sealed the record, and the number is in the associated
    // data too, so this is "record_invalid".
    bytes[7] = 1;
    EXPECT_EQ(codeOf([&] { keys.open(kTeam, "ctx", Binding::b64u(bytes)); }), "record_invalid");
}

TEST_F(TeamDataKeysTest, TextsThatAreNoRecordAreRefused) {
    hold({1});
    const auto record = keys.seal(kTeam, "ctx", plain);
    auto tag = bytesOfRecord(record);
    tag[0] = 'w';
    // A trailing '=', a '*', a text one character short, an empty text, a wrong tag byte, and 35
    // zero bytes (below the 36-byte minimum) are all refused the same way.
    for (const auto& bad : {record + "=", record + "*", record.substr(0, record.size() - 1), std::string(),
                            Binding::b64u(tag), Binding::b64u(Bytes(35, 0))}) {
        EXPECT_EQ(codeOf([&] { keys.open(kTeam, "ctx", bad); }), "record_invalid") << bad;
    }
}

TEST_F(TeamDataKeysTest, ResealingMovesARecordToTheNewestKey) {
    hold({1});
    const auto record = keys.seal(kTeam, "ctx", plain);
    hold({1, 2});
    // reseal opens the record with the key its number names and seals it again under the newest
    // key.
    const auto again = keys.reseal(kTeam, "ctx", record);
    EXPECT_EQ(numberOf(again), 2u);
    EXPECT_EQ(keys.open(kTeam, "ctx", again), plain);
    // Even a record already under the newest key gets a fresh nonce, so the text changes.
    EXPECT_NE(keys.reseal(kTeam, "ctx", again), again);  // sealed again all the same
    hold({2});
    // Once key 1 is no longer held, neither open nor reseal can read the old record.
    EXPECT_EQ(codeOf([&] { keys.open(kTeam, "ctx", record); }), "data_key_missing");
    EXPECT_EQ(codeOf([&] { keys.reseal(kTeam, "ctx", record); }), "data_key_missing");
}

TEST_F(TeamDataKeysTest, ReplacedAndWipedSecretsReadAsZeros) {
    TeamDataKeys::KeySet first;
    auto one = secretOf(1), two = secretOf(2);
    first[1] = one;
    first[2] = two;
    keys.replace(kTeam, first);
    TeamDataKeys::KeySet second;
    second[2] = secretOf(2);
    // Replacing zeroises every secret of the old set, even one whose number the new set holds
    // again; two is the same shared object that the set held.
    keys.replace(kTeam, second);
    EXPECT_EQ(one->bytes(), Bytes(32, 0));
    EXPECT_EQ(two->bytes(), Bytes(32, 0));  // not carried over, although 2 is held again
    hold({5}, "other-team");
    // wipe with a team clears only that team; with nullopt it clears all teams, and a second call
    // on nothing is harmless.
    keys.wipe(kTeam);
    EXPECT_EQ(keys.numbers(kTeam), std::nullopt);
    EXPECT_EQ(codeOf([&] { keys.seal(kTeam, "ctx", plain); }), "data_key_missing");
    EXPECT_NO_THROW(keys.seal("other-team", "ctx", plain));
    keys.wipe(std::nullopt);
    EXPECT_EQ(keys.numbers("other-team"), std::nullopt);
    keys.wipe(std::nullopt);  // empty: nothing happens
    // An empty set leaves the team with nothing to seal under.
    keys.replace(kTeam, {});
    EXPECT_EQ(codeOf([&] { keys.seal(kTeam, "ctx", plain); }), "data_key_missing");
}

TEST_F(TeamDataKeysTest, TheAssociatedDataJoinsTheFieldsUnescaped) {
    // The fields are joined with '|' as they stand, so a '|' inside the team stays, and the number
    // is written in decimal even at the uint32 maximum.
    EXPECT_EQ(TeamDataKeys::aad("app", "t|x", 4294967295, "c"), "vct1/data|app|t|x|4294967295|c");
}

}  // namespace
}  // namespace vellicor
