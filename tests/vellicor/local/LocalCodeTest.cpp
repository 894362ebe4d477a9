#include "vellicor/local/LocalCode.h"

#include <gtest/gtest.h>

#include "vellicor/keys/Keyholes.h"
#include "vellicor/local/TextFixtures.h"

namespace vellicor {
namespace {

using namespace vellicor::testing;

const std::string kGoldenCode =
    "vcc1:eyJ2IjoxLCJpZCI6IkFBRUNBd1FGQmdjSUNRb0xEQTBPRHciLCJrIjoiRUJFU0V4UVZGaGNZR1JvYkhCMGVIdyIsImEiOlsiMTAuMC4w"
    "LjUiXSwicCI6NTAwMCwidCI6ImFHVmhaR1Z5LmNHRjViRzloWkEuYzJsbiIsImRrIjoiQkdzWDBmTGhMRUpILUx6bTVXT2tRUEozQTMyQkxl"
    "c3pvUFNoT1VYWW1NS1dULU5DNHY0YWY1dU81LXRLZkEtZUZpdk9NMWRyTVY3T3k3WkFhRGVfVWZVIiwiciI6InBhcmVudCIsInciOiJkZXYu"
    "YnJlbnZpay5yZWFkZXIifQ";

nlohmann::json codeObject() {
    return {{"v", 1},
            {"id", kId},
            {"k", kKeyText},
            {"a", {"10.0.0.5"}},
            {"p", 5000},
            {"t", "aGVhZGVy.cGF5bG9hZA.c2ln"},
            {"dk", kPoint},
            {"r", "parent"},
            {"w", "dev.brenvik.reader"}};
}

std::string codeLink(const nlohmann::json& object) { return joinLink("vcc1:" + body(object)); }

TEST(LocalCodeTest, GoldenCodeLinkParses) {
    const auto code = LocalCode::parse(joinLink(kGoldenCode));
    EXPECT_EQ(code.qr.id, kId);
    EXPECT_EQ(code.qr.key, *Binding::fromCanonicalB64u(kKeyText));
    EXPECT_EQ(code.qr.addresses, std::vector<std::string>{"10.0.0.5"});
    EXPECT_EQ(code.qr.port, 5000);
    EXPECT_FALSE(code.qr.hash);
    EXPECT_EQ(code.token, "aGVhZGVy.cGF5bG9hZA.c2ln");
    EXPECT_EQ(code.deviceKey, kPoint);
    EXPECT_EQ(code.role, "parent");
    EXPECT_EQ(code.wantingAppId, "dev.brenvik.reader");
    EXPECT_EQ(code.identityNonce(), localNonce("vcl2-code", kId + "|" + kPoint + "|parent"));
    EXPECT_TRUE(LocalCode::accepts(joinLink(kGoldenCode)));
    EXPECT_EQ(LocalCode::parse(codeLink(codeObject())), code);
}

TEST(LocalCodeTest, WithoutDeviceKeyTheNonceIsThePairingNonce) {
    auto o = codeObject();
    o.erase("dk");
    o.erase("r");
    o.erase("w");
    const auto code = LocalCode::parse(codeLink(o));
    EXPECT_FALSE(code.deviceKey);
    EXPECT_FALSE(code.role);
    EXPECT_FALSE(code.wantingAppId);
    EXPECT_EQ(code.identityNonce(), localNonce("vcl2", kId));
}

TEST(LocalCodeTest, HashIsNotLookedAt) {
    auto o = codeObject();
    o["h"] = 5;
    EXPECT_FALSE(LocalCode::parse(codeLink(o)).qr.hash);
}

TEST(LocalCodeTest, MalformedCodesAreQrInvalid) {
    auto with = [](const std::function<void(nlohmann::json&)>& change) {
        auto o = codeObject();
        change(o);
        return codeLink(o);
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {kGoldenCode, "bare code text"},
        {joinLink("vcq4:" + kGoldenCode.substr(5)), "other tag"},
        {"https://example.com/join/app#" + kGoldenCode, "other base"},
        {with([](auto& o) { o.erase("r"); }), "key without role"},
        {with([](auto& o) { o.erase("dk"); }), "role without key"},
        {with([](auto& o) { o["dk"] = kNotAPoint; }), "key off the curve"},
        {with([](auto& o) { o["dk"] = Binding::b64u(Bytes(64, 4)); }), "key 64 bytes"},
        {with([](auto& o) { o["r"] = "admin"; }), "other role"},
        {with([](auto& o) { o["r"] = nullptr; }), "null role"},
        {with([](auto& o) { o["t"] = "a..c"; }), "empty middle part"},
        {with([](auto& o) { o["t"] = "a.b"; }), "two parts"},
        {with([](auto& o) { o["t"] = "a.b.c.d"; }), "four parts"},
        {with([](auto& o) { o["t"] = ".b.c"; }), "empty first part"},
        {with([](auto& o) { o["t"] = 7; }), "token number"},
        {with([](auto& o) { o.erase("t"); }), "no token"},
        {with([](auto& o) { o["w"] = std::string(129, 'w'); }), "wanting id 129"},
        {with([](auto& o) { o["w"] = "has space"; }), "wanting id with space"},
        {with([](auto& o) { o["w"] = nullptr; }), "null wanting id"},
        {with([](auto& o) { o["a"] = {"8.8.8.8"}; }), "public address"},
        {with([](auto& o) { o["p"] = 0; }), "port 0"},
    };
    for (const auto& [text, what] : cases) {
        EXPECT_EQ(codeOf([&] { LocalCode::parse(text); }), "qr_invalid") << what;
        EXPECT_FALSE(LocalCode::accepts(text)) << what;
    }
}

TEST(LocalCodeTest, AllowHookReplacesThePrivateFilter) {
    auto o = codeObject();
    o["a"] = {"203.0.113.9"};
    EXPECT_EQ(LocalCode::parse(codeLink(o), [](const std::string&) { return true; }).qr.addresses,
              std::vector<std::string>{"203.0.113.9"});
}

}  // namespace
}  // namespace vellicor
