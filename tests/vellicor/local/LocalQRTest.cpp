/*
 * Tests the pairing QR text: the "vcq4:" tag followed by the unpadded base64url of a JSON object
 * holding version, id, key, addresses, port and an optional hash. A golden text pins the exact
 * encoding. parse accepts the text bare or as the fragment of a join link built from kJoinBase and
 * an application id. Every malformed form, whether in the body or in the link around it, throws
 * "qr_invalid", and each one is tried both bare and linked. An optional hook passed to parse
 * decides which addresses are allowed.
 */
#include "vellicor/local/LocalQR.h"

#include <gtest/gtest.h>

#include "vellicor/local/TextFixtures.h"

namespace vellicor {
namespace {

using namespace vellicor::testing;

// The exact text that expected() must encode to, so any change in member order, alphabet or
// padding breaks the comparison.
const std::string kGoldenQR =
    "vcq4:eyJ2IjoxLCJpZCI6IkFBRUNBd1FGQmdjSUNRb0xEQTBPRHciLCJrIjoiRUJFU0V4UVZGaGNZR1JvYkhCMGVIdyIsImEiOlsiMTkyLjE2"
    "OC4xLjIwIiwiZmQxMjo6NSJdLCJwIjo0OTE1MiwiaCI6IkFBRUNBd1FGQmdjSUNRb0xEQTBPRHhBUkVoTVVGUllYR0JrYUd4d2RIaDgifQ";

// The field values that correspond to the golden text; kId, kKeyText and kHash come from the
// shared text fixtures.
LocalQR expected() {
    LocalQR qr;
    qr.id = kId;
    qr.key = *Binding::fromCanonicalB64u(kKeyText);
    qr.addresses = {"192.168.1.20", "fd12::5"};
    qr.port = 49152;
    qr.hash = kHash;
    return qr;
}

TEST(LocalQRTest, GoldenTextParsesBareAndInsideAJoinLinkAndRoundTrips) {
    EXPECT_EQ(expected().encoded(), kGoldenQR);
    EXPECT_EQ(LocalQR::parse(kGoldenQR), expected());
    EXPECT_EQ(LocalQR::parse(joinLink(kGoldenQR)), expected());
    // A link built by LocalQR::link from the fixture application id parses back to the same value.
    EXPECT_EQ(LocalQR::parse(LocalQR::link(kAppId, expected().encoded())), expected());

    LocalQR noHash = expected();
    noHash.hash.reset();
    // Without a hash, the "h" member is left out instead of being written as null, and the text
    // still round-trips.
    EXPECT_EQ(noHash.encoded().find("\"h\""), std::string::npos);
    EXPECT_EQ(LocalQR::parse(noHash.encoded()), noHash);
}

TEST(LocalQRTest, ApplicationIdRule) {
    // Accepted ids range from one character to 128, and those tried here use letters, digits, dot,
    // underscore and hyphen.
    EXPECT_TRUE(LocalQR::appIdFits("a"));
    EXPECT_TRUE(LocalQR::appIdFits("dev.brenvik_app-2"));
    EXPECT_TRUE(LocalQR::appIdFits(std::string(128, 'x')));
    // Empty and 129-character ids are refused, as are ids with a space, slash, "#", "%" or a
    // non-ASCII character. For such an id, link returns the QR text alone instead of a join link,
    // and a join link carrying it fails to parse.
    for (const std::string& id : {std::string(), std::string(129, 'x'), std::string("a b"), std::string("a/b"),
                                  std::string("a#b"), std::string("a%b"), std::string("caf\xC3\xA9")}) {
        EXPECT_FALSE(LocalQR::appIdFits(id)) << id;
        EXPECT_EQ(LocalQR::link(id, "vcq4:x"), "vcq4:x");
        EXPECT_EQ(codeOf([&] { LocalQR::parse(joinLink(kGoldenQR, id)); }), "qr_invalid") << id;
    }
    // With no application id at all, link also returns the bare QR text.
    EXPECT_EQ(LocalQR::link(std::nullopt, "vcq4:x"), "vcq4:x");
    EXPECT_EQ(LocalQR::link("app", "vcq4:x"), std::string(LocalQR::kJoinBase) + "app#vcq4:x");
}

TEST(LocalQRTest, FragmentRule) {
    // The fragment is everything after the first "#", so later "#" characters stay inside it. An
    // empty fragment comes back as empty text, not as none.
    EXPECT_EQ(LocalQR::fragment(joinLink("vcq4:a#b#c")), "vcq4:a#b#c");
    EXPECT_EQ(LocalQR::fragment(joinLink("")), "");
    // No "#", an empty application id, a different base, or no link at all all give no fragment.
    EXPECT_EQ(LocalQR::fragment(std::string(LocalQR::kJoinBase) + "app"), std::nullopt);
    EXPECT_EQ(LocalQR::fragment(std::string(LocalQR::kJoinBase) + "#vcq4:x"), std::nullopt);
    EXPECT_EQ(LocalQR::fragment("https://example.com/join/app#vcq4:x"), std::nullopt);
    EXPECT_EQ(LocalQR::fragment("vcq4:x"), std::nullopt);
    EXPECT_EQ(LocalQR::appId(joinLink("vcq4:x", "my.app")), "my.app");
    // A join link always needs its fragment: without "#" it is no pairing QR at all.
    EXPECT_EQ(codeOf([&] { LocalQR::parse(std::string(LocalQR::kJoinBase) + kAppId + kGoldenQR); }), "qr_invalid");
}

TEST(LocalQRTest, MalformedTextsAreQrInvalid) {
    // Builds a QR text from the fixture object after applying one change, so each case differs
    // from a valid text in a single member.
    auto with = [](const std::function<void(nlohmann::json&)>& change) {
        auto o = qrObject();
        change(o);
        return "vcq4:" + body(o);
    };
    // Drops the five-character "vcq4:" tag, leaving only the base64url body.
    const std::string goldenBody = kGoldenQR.substr(5);
    // The cases cover the body encoding (padding, the standard-alphabet "+" and "/", extra
    // trailing characters), the tag's spelling and case, and bodies that are not a JSON object.
    // Then each member is checked in turn: version must be the integer 1, id refuses 15 or 17
    // bytes, padding and set spare bits, key refuses 17 bytes and numbers, addresses need one to
    // four non-public texts, port must be 1 to 65535, and hash must be text, not null, of a length
    // other than 31 bytes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"vcq4:", "empty body"},
        {"vcq4:" + goldenBody + "=", "padding"},
        {"vcq4:" + goldenBody.substr(0, 10) + "+" + goldenBody.substr(11), "plus"},
        {"vcq4:" + goldenBody.substr(0, 10) + "/" + goldenBody.substr(11), "slash"},
        {"vcq4:" + goldenBody + "AAA", "length leaves one over"},
        {"vcq5:" + goldenBody, "other tag"},
        {"VCQ4:" + goldenBody, "tag case"},
        {" " + kGoldenQR, "leading space"},
        {"vcq4:" + Binding::b64u(std::string("[1,2]")), "not an object"},
        {"vcq4:" + Binding::b64u(std::string("{\"v\":1")), "not JSON"},
        {with([](auto& o) { o["v"] = 2; }), "v 2"},
        {with([](auto& o) { o["v"] = "1"; }), "v text"},
        {with([](auto& o) { o["v"] = 1.0; }), "v float"},
        {with([](auto& o) { o["v"] = true; }), "v boolean"},
        {with([](auto& o) { o.erase("id"); }), "no id"},
        {with([](auto& o) { o["id"] = Binding::b64u(Bytes(15, 1)); }), "id 15 bytes"},
        {with([](auto& o) { o["id"] = Binding::b64u(Bytes(17, 1)); }), "id 17 bytes"},
        {with([](auto& o) { o["id"] = kId + "=="; }), "id padded"},
        {with([](auto& o) { o["id"] = "AAECAwQFBgcICQoLDA0ODx"; }), "id spare bits"},
        {with([](auto& o) { o["k"] = Binding::b64u(Bytes(17, 1)); }), "k 17 bytes"},
        {with([](auto& o) { o["k"] = 5; }), "k number"},
        {with([](auto& o) { o["a"] = nlohmann::json::array(); }), "no addresses"},
        {with([](auto& o) {
             o["a"] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"};
         }),
         "5 addresses"},
        {with([](auto& o) {
             o["a"] = {"10.0.0.1", "192.0.2.1"};
         }),
         "public address"},
        {with([](auto& o) { o["a"] = {"fe80::1"}; }), "link-local"},
        {with([](auto& o) {
             o["a"] = {"10.0.0.1", 7};
         }),
         "address number"},
        {with([](auto& o) { o["a"] = {std::string("192.168.1.5\0evil", 16)}; }), "address with a NUL"},
        {with([](auto& o) { o["a"] = "10.0.0.1"; }), "addresses text"},
        {with([](auto& o) { o["p"] = 0; }), "port 0"},
        {with([](auto& o) { o["p"] = 65536; }), "port 65536"},
        {with([](auto& o) { o["p"] = -1; }), "port negative"},
        {with([](auto& o) { o["p"] = "5000"; }), "port text"},
        {with([](auto& o) { o["h"] = 5; }), "hash number"},
        {with([](auto& o) { o["h"] = Binding::b64u(Bytes(31, 1)); }), "hash 31 bytes"},
        {with([](auto& o) { o["h"] = nullptr; }), "hash null"},
    };
    // Each malformed text must fail both on its own and inside a join link.
    for (const auto& [text, what] : cases) {
        EXPECT_EQ(codeOf([&] { LocalQR::parse(text); }), "qr_invalid") << what;
        EXPECT_EQ(codeOf([&] { LocalQR::parse(joinLink(text)); }), "qr_invalid") << what;
    }
}

TEST(LocalQRTest, EdgesThatRead) {
    auto o = qrObject();
    // Port 1, four addresses, an unknown member and a missing hash are each still within what
    // parse accepts.
    o["p"] = 1;
    o["a"] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "fd00::4"};
    o["extra"] = {{"ignored", true}};
    o.erase("h");
    const auto qr = LocalQR::parse("vcq4:" + body(o));
    EXPECT_EQ(qr.port, 1);
    EXPECT_EQ(qr.addresses.size(), 4u);
    EXPECT_FALSE(qr.hash);
    o["p"] = 65535;
    EXPECT_EQ(LocalQR::parse("vcq4:" + body(o)).port, 65535);
    // The lenient body reader ignores spare bits of the last character.
    std::string lenient = kGoldenQR;
    // The parse result still equals expected(), so the body need not be the canonical encoding of
    // its bytes, unlike the id member, where spare bits are refused.
    lenient.back() = 'R';
    EXPECT_EQ(LocalQR::parse(lenient), expected());
}

TEST(LocalQRTest, AllowHookDecidesAddresses) {
    auto o = qrObject();
    // A public address is refused when no hook is given and accepted when the hook allows every
    // address.
    o["a"] = {"203.0.113.7"};
    const std::string text = "vcq4:" + body(o);
    EXPECT_EQ(codeOf([&] { LocalQR::parse(text); }), "qr_invalid");
    EXPECT_EQ(LocalQR::parse(text, [](const std::string&) { return true; }).addresses,
              std::vector<std::string>{"203.0.113.7"});
    std::vector<std::string> asked;
    o["a"] = {"10.0.0.1", "10.0.0.2"};
    EXPECT_EQ(codeOf([&] {
                  LocalQR::parse("vcq4:" + body(o), [&](const std::string& a) {
                      asked.push_back(a);
                      return false;
                  });
              }),
              "qr_invalid");
    // Only the first address was asked about: the hook's refusal ends the parse at once, so the
    // second address is never offered.
    EXPECT_EQ(asked, std::vector<std::string>{"10.0.0.1"});
}

}  // namespace
}  // namespace vellicor
