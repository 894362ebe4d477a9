/*
 * Checks how the local pairing messages (hello, open, reply and taken) encode to JSON and decode
 * back. Each message encodes to a compact object whose short keys the tests pin exactly, and
 * decoding gives back an equal value. A member that is missing or has the wrong JSON type, or
 * input that is not JSON, makes decode return an empty optional instead of throwing, while unknown
 * members are ignored. Text that is not valid UTF-8 makes encode throw "bad_request" instead of
 * producing any bytes.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "vellicor/local/LocalHello.h"
#include "vellicor/local/LocalOpen.h"
#include "vellicor/local/LocalReply.h"
#include "vellicor/local/LocalTaken.h"
#include "vellicor/local/TextFixtures.h"

namespace vellicor {
namespace {

// Parses the encoded bytes into a JSON value, so the tests compare structure and not member order
// or spacing.
nlohmann::json asJson(const Bytes& bytes) { return nlohmann::json::parse(bytes.begin(), bytes.end()); }

// The issued value is negative, which shows the number passes through unchanged; the role is
// written as its name text.
Add sampleAdd() { return Add{"key-text", KeyholeRole::parent, -5, "signer-text", "sig"}; }

TEST(LocalMessagesTest, HelloLeavesAbsentMembersOut) {
    const LocalHello hello{1, "a.b.c", std::nullopt, std::nullopt};
    // Optional members that are absent are left out entirely, not written as null.
    EXPECT_EQ(asJson(hello.encode()), nlohmann::json::parse(R"({"v":1,"t":"a.b.c"})"));
    const LocalHello full{1, "a.b.c", "KEY", "child"};
    EXPECT_EQ(asJson(full.encode()), nlohmann::json::parse(R"({"v":1,"t":"a.b.c","k":"KEY","r":"child"})"));
    EXPECT_EQ(LocalHello::decode(full.encode()), full);
    EXPECT_EQ(LocalHello::decode(hello.encode()), hello);
}

TEST(LocalMessagesTest, OpenNeedsAnIntegerVersion) {
    EXPECT_EQ(LocalOpen::decode(bytesOf(R"({"v":2})"))->v, 2);
    // A quoted version, a fractional number, a missing member, an array and empty input all decode
    // to nothing.
    EXPECT_FALSE(LocalOpen::decode(bytesOf(R"({"v":"1"})")));
    EXPECT_FALSE(LocalOpen::decode(bytesOf(R"({"v":1.5})")));
    EXPECT_FALSE(LocalOpen::decode(bytesOf(R"({})")));
    EXPECT_FALSE(LocalOpen::decode(bytesOf(R"([1])")));
    EXPECT_FALSE(LocalOpen::decode(bytesOf("")));
    EXPECT_EQ(LocalOpen::decode(LocalOpen{}.encode()), LocalOpen{});
}

TEST(LocalMessagesTest, ReplyRoundTripsWithAndWithoutOptionals) {
    const LocalReply bare("ID", "none", std::nullopt, std::nullopt);
    // The constructor sets the version to 1 by itself.
    EXPECT_EQ(bare.v, 1);
    EXPECT_EQ(asJson(bare.encode()), nlohmann::json::parse(R"({"v":1,"id":"ID","s":"none"})"));
    EXPECT_EQ(LocalReply::decode(bare.encode()), bare);

    const LocalReply full("ID", "google", "x.y.z", sampleAdd());
    const auto json = asJson(full.encode());
    EXPECT_EQ(json["add"]["role"], "parent");
    EXPECT_EQ(json["add"]["issued"], -5);
    EXPECT_EQ(LocalReply::decode(full.encode()), full);
}

TEST(LocalMessagesTest, ReplyDecodingRules) {
    struct Case {
        const char* json;
        bool reads;
    };
    // Each case pairs a reply text with whether decode reads it. A null optional counts as absent,
    // and unknown members and any member order are accepted. A missing or mistyped required
    // member, a proof that is not text, or an add that is not a complete record object is refused.
    const Case cases[] = {
        {R"({"v":1,"id":"I","s":"none","pt":null})", true},
        {R"({"v":1,"id":"I","s":"none","extra":[1,2],"more":{}})", true},
        {R"({"s":"none","v":1,"id":"I"})", true},
        {R"({"v":1,"s":"none"})", false},
        {R"({"v":1,"id":"I"})", false},
        {R"({"v":1,"id":7,"s":"none"})", false},
        {R"({"v":"1","id":"I","s":"none"})", false},
        {R"({"v":1,"id":"I","s":"none","pt":5})", false},
        {R"({"v":1,"id":"I","s":"none","add":"text"})", false},
        {R"({"v":1,"id":"I","s":"none","add":{"key":"k"}})", false},
        {R"({"v":1,"id":"I","s":"none","add":null})", true},
        {R"(not json)", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalReply::decode(bytesOf(c.json)).has_value(), c.reads) << c.json;
    }
    auto noProof = LocalReply::decode(bytesOf(R"({"v":1,"id":"I","s":"none"})"));
    ASSERT_TRUE(noProof);
    // A missing proof member decodes to an empty optional.
    EXPECT_FALSE(noProof->pt);
}

TEST(LocalMessagesTest, ReplyIsLoggedWithItsProviderFieldOnly) {
    const LocalReply reply("SECRET-ID", "google", "secret.token.here", sampleAdd());
    std::ostringstream out;
    out << reply;
    // The stream operator and description both print only the provider field, so the id, the proof
    // and the record never reach a log.
    EXPECT_EQ(out.str(), "LocalReply(s: google)");
    EXPECT_EQ(reply.description(), "LocalReply(s: google)");
}

TEST(LocalMessagesTest, TakenNeedsABoolean) {
    // A default-constructed taken message carries true.
    EXPECT_EQ(asJson(LocalTaken{}.encode()), nlohmann::json::parse(R"({"v":1,"taken":true})"));
    EXPECT_EQ(LocalTaken::decode(bytesOf(R"({"v":1,"taken":false})"))->taken, false);
    // The number 1 is not accepted in place of a boolean.
    EXPECT_FALSE(LocalTaken::decode(bytesOf(R"({"v":1,"taken":1})")));
    EXPECT_FALSE(LocalTaken::decode(bytesOf(R"({"v":1})")));
}

TEST(LocalMessagesTest, TextThatIsNotUtf8CannotBeWritten) {
    // Nothing must stand in for such a message: an empty one would still be sealed and sent.
    const std::string broken = "a\xff";
    // Each case puts the invalid byte into a different text member; codeOf runs the lambda and
    // returns the code of the error it throws.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"hello token",
         [&] {
             LocalHello{1, broken, std::nullopt, std::nullopt}.encode();
         }},
        {"hello key",
         [&] {
             LocalHello{1, "a.b.c", broken, "child"}.encode();
         }},
        {"reply id", [&] { LocalReply(broken, "none", std::nullopt, std::nullopt).encode(); }},
        {"reply proof", [&] { LocalReply("ID", "none", broken, std::nullopt).encode(); }},
        {"reply record",
         [&] {
             LocalReply("ID", "none", std::nullopt, Add{broken, KeyholeRole::child, 1, "s", "s"}).encode();
         }},
    };
    for (const auto& [what, encode] : cases) EXPECT_EQ(testing::codeOf(encode), "bad_request") << what;
}

}  // namespace
}  // namespace vellicor
