/*
 * Covers form-level settings and result types without pairing devices. LocalRules must accept the
 * web sign-in audience, and LocalKeyholes validates the application id. LocalWords has Japanese
 * text only for network codes, and LocalSeams::live behaves in set ways without a Google client or
 * an Apple sheet.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "runtime/Asio.h"
#include "vellicor/form/LocalAnswer.h"
#include "vellicor/form/LocalForm.h"
#include "vellicor/form/LocalPlatform.h"
#include "vellicor/form/LocalWords.h"
#include "vellicor/local/LocalOutcome.h"
#include "vellicor/local/PairingDrivers.h"

namespace vellicor {
namespace {

TEST(FormSettingsTest, BrowserAppleSignInMustUseAnAcceptedAudience) {
    const AppleWebRules web("dev.brenvik.quillon.signin", "https://vellicor.brenvik.dev/apple-return");
    // The web rules' audience must appear in the accepted list; rules without web settings need no
    // list at all.
    EXPECT_THROW(LocalRules({"other"}, std::nullopt, std::nullopt, web), std::invalid_argument);
    EXPECT_NO_THROW(LocalRules({"other", "dev.brenvik.quillon.signin"}, std::nullopt, std::nullopt, web));
    EXPECT_NO_THROW(LocalRules({}));
}

TEST(FormSettingsTest, RegistryHooksRefuseABadApplicationId) {
    auto keys = std::make_shared<DeviceKeys>(std::make_shared<InMemoryPassStore>());
    // An empty id, a 129-character id and one containing a newline are refused, while 128
    // characters pass, so 128 is the largest length allowed.
    for (const std::string& bad : {std::string(), std::string(129, 'a'), std::string("a\nb")}) {
        EXPECT_EQ(testing::codeOf([&] { LocalKeyholes(bad, keys); }), "bad_request");
    }
    EXPECT_EQ(LocalKeyholes(std::string(128, 'a'), keys).appId().size(), 128u);
}

TEST(FormSettingsTest, WordsCoverTheThreeNetworkCodesOnly) {
    EXPECT_TRUE(LocalWords::ja("local_network_denied"));
    EXPECT_TRUE(LocalWords::ja("not_answering"));
    EXPECT_EQ(LocalWords::ja("unreachable_same_wifi"),
              "QRを出している端末と、同じネットワーク（同じLAN）につながっていません。両方を同じネットワークにつないでから、"
              "新しいQRを出して、もう一度読んでください。");
    // Codes outside the network set get no localized text.
    EXPECT_FALSE(LocalWords::ja("request_expired"));
}

TEST(FormSettingsTest, ResultValues) {
    EXPECT_FALSE(LocalOutcome{}.joined());
    EXPECT_EQ(LocalAnswer::returnLink("x", "not_answering"), LocalAnswer::returnLink("x", "not_answering"));
    EXPECT_NE(LocalAnswer::returnLink("x"), LocalAnswer::returnLink("x", "not_answering"));
    EXPECT_NE(LocalAnswer::sent(), LocalAnswer::declined());
}

TEST(FormSettingsTest, RandomIdsAreFreshSixteenByteValues) {
    const auto a = LocalSeams::randomIds();
    const auto b = LocalSeams::randomIds();
    EXPECT_EQ(a.id.size(), 16u);
    EXPECT_EQ(a.key.size(), 16u);
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a.key, b.key);
    EXPECT_NE(a.id, a.key);
}

// Calls the identity seam directly with a fixed nonce.
runtime::Awaitable<std::string> settingsSignIn(LocalSeams seams, std::string provider) {
    co_return co_await seams.identity(std::move(provider), "nonce");
}

TEST(FormSettingsTest, LiveSignInWithoutAGoogleClientRefusesGoogleAndHasNoAppleSheet) {
    asio::io_context ctx;
    LocalPlatform platform;
    platform.main = ctx.get_executor();
    platform.io = ctx.get_executor();
    platform.work = ctx.get_executor();
    // All three executors share one io_context, so codeOf can drive every step on it. The clock
    // always returns zero.
    const auto seams = LocalSeams::live(LocalRules({"a"}), [] { return std::uint64_t{0}; }, platform);
    // With no Google client, a Google sign-in is refused as bad_request, and Apple fails with
    // signin_failed for want of a sheet.
    EXPECT_EQ(testing::codeOf(ctx, settingsSignIn(seams, "google")), "bad_request");
    EXPECT_EQ(testing::codeOf(ctx, settingsSignIn(seams, "apple")), "signin_failed");
    EXPECT_TRUE(seams.addresses().empty()) << "without interfaces there is no address";
}

}  // namespace
}  // namespace vellicor
