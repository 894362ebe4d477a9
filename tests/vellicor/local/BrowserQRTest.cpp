#include "vellicor/local/BrowserQR.h"

#include <gtest/gtest.h>

#include "vellicor/local/TextFixtures.h"

namespace vellicor {
namespace {

using namespace vellicor::testing;

const std::string kSig = Binding::b64u(Bytes(64, 0x11));
const std::string kToken = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl";

std::string browserLink(const std::string& id, const std::string& key, const std::string& provider,
                        const std::string& exp, const std::string& sig, const std::string& token) {
    return joinLink("vcw1:" + id + "." + key + "." + provider + "." + exp + "." + sig + "." + token, "web.app");
}

std::string goldenLink() { return browserLink(kId, kPoint, "google", "1700000000000", kSig, kToken); }

TEST(BrowserQRTest, GoldenLinkParses) {
    const auto qr = BrowserQR::parse(goldenLink());
    EXPECT_EQ(qr.appId, "web.app");
    EXPECT_EQ(qr.id, kId);
    EXPECT_EQ(qr.key, kPoint);
    EXPECT_EQ(qr.provider, "google");
    EXPECT_EQ(qr.consent, (AdmitConsent{kId, 1700000000000, kSig}));
    EXPECT_EQ(qr.token, kToken);
    EXPECT_TRUE(BrowserQR::accepts(goldenLink()));
    EXPECT_EQ(BrowserQR::parse(browserLink(kId, kPoint, "apple", "999999999999999", kSig, kToken)).consent.exp,
              999999999999999);
}

TEST(BrowserQRTest, MalformedLinksAreQrInvalid) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"vcw1:" + kId + "." + kPoint + ".google.1700000000000." + kSig + "." + kToken, "bare"},
        {browserLink(kId, kPoint, "google", "0", kSig, kToken), "expiry zero"},
        {browserLink(kId, kPoint, "google", "0123", kSig, kToken), "leading zero"},
        {browserLink(kId, kPoint, "google", "1234567890123456", kSig, kToken), "16 digits"},
        {browserLink(kId, kPoint, "google", "+123", kSig, kToken), "plus sign"},
        {browserLink(kId, kPoint, "google", "-123", kSig, kToken), "minus sign"},
        {browserLink(kId, kPoint, "google", "", kSig, kToken), "empty expiry"},
        {browserLink(kId, kPoint, "google", "12a", kSig, kToken), "letter in expiry"},
        {browserLink(kId, kPoint, "Google", "1", kSig, kToken), "capital provider"},
        {browserLink(kId, kPoint, "github", "1", kSig, kToken), "other provider"},
        {browserLink(kId, kNotAPoint, "google", "1", kSig, kToken), "key off the curve"},
        {browserLink(kId, Binding::b64u(Bytes(64, 4)), "google", "1", kSig, kToken), "key 64 bytes"},
        {browserLink(kId, Binding::b64u(Bytes(66, 4)), "google", "1", kSig, kToken), "key 66 bytes"},
        {browserLink(Binding::b64u(Bytes(15, 1)), kPoint, "google", "1", kSig, kToken), "id 15 bytes"},
        {browserLink(kId, kPoint, "google", "1", Binding::b64u(Bytes(63, 1)), kToken), "signature 63 bytes"},
        {browserLink(kId, kPoint, "google", "1", kSig, "a.b"), "token of two parts"},
        {browserLink(kId, kPoint, "google", "1", kSig, "a..c"), "token with an empty part"},
        {browserLink(kId, kPoint, "google", "1", kSig, "a.b.c.d"), "token of four parts"},
        {browserLink(kId, kPoint, "google", "1", kSig, "a.b=.c"), "token with padding"},
        {browserLink(kId, kPoint, "google", "1", kSig, "a.b.A"), "token part that cannot decode"},
        {joinLink("vcw1:" + kId + "." + kPoint + ".google.1." + kSig, "web.app"), "five parts"},
        {joinLink("vcq4:" + kId, "web.app"), "other tag"},
    };
    for (const auto& [text, what] : cases) {
        EXPECT_EQ(codeOf([&] { BrowserQR::parse(text); }), "qr_invalid") << what;
        EXPECT_FALSE(BrowserQR::accepts(text)) << what;
    }
}

}  // namespace
}  // namespace vellicor
