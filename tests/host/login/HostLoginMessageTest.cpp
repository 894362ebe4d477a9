/*
 * Checks how a login failure becomes the text shown to the user. It covers the code taken from a
 * thrown exception, the table pairing each account code with its Japanese sentence, and the final
 * text, which puts the localized sentence before the untranslated code in parentheses. Texts come
 * from a runtime bundle: either a temporary directory holding a Japanese setup or a written
 * English catalog, or the staged locale tree for the shipped-catalog check. A code that is not in
 * the table gets the generic sentence kept in kLoginFallback.
 */
#include "host/login/HostLoginMessage.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "host/core/HostFailure.h"
#include "host/login/HostLoginFailure.h"
#include "runtime/Bundle.h"
#include "runtime/bundle/CatalogFixtures.h"
#include "vellicor/keys/VellicorError.h"

namespace quillon {
namespace {

using testsupport::TempDir;

// The sentence any unknown code maps to; the translation tests also use it as the catalog key for
// the fallback.
const std::string kLoginFallback = "予期しないエラーが発生しました。";

// Order of preference: a package error gives its own code, then a host failure gives its code, and
// anything else gives "internal". That includes a standard exception, a thrown int and an empty
// exception pointer.
TEST(HostLoginMessageTest, CodeOfAnErrorPrefersThePackageThenTheHostThenInternal) {
    EXPECT_EQ(HostLoginMessage::code(std::make_exception_ptr(vellicor::VellicorError("request_expired", 0))),
              "request_expired");
    EXPECT_EQ(HostLoginMessage::code(std::make_exception_ptr(HostFailure("KEYCHAIN_READ_FAILED", "x"))),
              "KEYCHAIN_READ_FAILED");
    EXPECT_EQ(HostLoginMessage::code(std::make_exception_ptr(std::runtime_error("boom"))), "internal");
    EXPECT_EQ(HostLoginMessage::code(std::make_exception_ptr(42)), "internal");
    EXPECT_EQ(HostLoginMessage::code(std::exception_ptr()), "internal");
}

TEST(HostLoginMessageTest, TableHoldsEveryAccountCodeOnceAndSharesFourTexts) {
    std::set<std::string_view> codes;
    std::set<std::string_view> texts;
    // Codes must be unique, while texts are gathered in a set, so shared sentences collapse into
    // one.
    for (const auto& entry : HostLoginMessage::table()) {
        EXPECT_TRUE(codes.insert(entry.code).second) << entry.code;
        texts.insert(entry.text);
    }
    // 24 codes over 20 distinct texts means four codes reuse another code's sentence. These are
    // the four pairs that share a sentence in the cases below, such as signin_failed and
    // return_not_received.
    EXPECT_EQ(codes.size(), 24u);
    EXPECT_EQ(texts.size(), 20u);
}

// One expected rendering: the code, its Japanese sentence, and whether the build offers Google
// sign-in, which defaults to true.
struct LoginTextCase {
    const char* code;
    const char* japanese;
    bool googleSignIn = true;
};

class HostLoginTextTest : public ::testing::TestWithParam<LoginTextCase> {};

TEST_P(HostLoginTextTest, IsTheSentenceASpaceAndTheCodeInParentheses) {
    TempDir dir;
    // A bundle on an empty directory with Japanese preferred has no catalog to translate from, so
    // the table's Japanese sentence comes back unchanged.
    runtime::Bundle bundle(dir.path(), {"ja"});
    EXPECT_EQ(HostLoginMessage::text(bundle, GetParam().code, GetParam().googleSignIn),
              std::string(GetParam().japanese) + " (" + GetParam().code + ")");
}

// The name generator appends _appleOnly to the Google-less case, so the two other_account
// instances get distinct test names.
INSTANTIATE_TEST_SUITE_P(
    Codes, HostLoginTextTest,
    ::testing::Values(LoginTextCase{"request_expired", "QRの有効期限が切れました。新しいQRを作ってください。"},
                      LoginTextCase{"signin_failed", "サインインできませんでした。もう一度お試しください。"},
                      LoginTextCase{"return_not_received", "サインインできませんでした。もう一度お試しください。"},
                      LoginTextCase{"key_invalid", "要求を確認できませんでした。もう一度お試しください。"},
                      LoginTextCase{"key_replayed", "要求を確認できませんでした。もう一度お試しください。"},
                      LoginTextCase{"add_invalid", "この追加を受け付けられませんでした。新しいQRを作ってください。"},
                      LoginTextCase{"add_not_yours", "この追加を受け付けられませんでした。新しいQRを作ってください。"},
                      LoginTextCase{"not_parent", "最初に設定した親の端末でQRを読み取ってください。"},
                      LoginTextCase{"signer_not_parent", "最初に設定した親の端末でQRを読み取ってください。"},
                      LoginTextCase{"signin_unavailable", "サインインの準備中です"},
                      LoginTextCase{"other_account",
                                    "親の端末とこのMacで別のアカウントが使われています。同じAppleまたはGoogleアカウント"
                                    "でサインインしてください。"},
                      // A build without Google sign-in names Apple alone.
                      LoginTextCase{"other_account",
                                    "親の端末とこのMacで別のアカウントが使われています。同じAppleアカウントでサインイン"
                                    "してください。",
                                    false},
                      LoginTextCase{"internal", "予期しないエラーが発生しました。"},
                      // Host codes and codes in another case are not account codes.
                      LoginTextCase{"CAPTURE_STOP_FAILED", "予期しないエラーが発生しました。"},
                      LoginTextCase{"SIGNIN_CANCELLED", "予期しないエラーが発生しました。"}),
    [](const auto& info) { return std::string(info.param.code) + (info.param.googleSignIn ? "" : "_appleOnly"); });

// Only the sentence that names the accounts to sign in with depends on the sign-ins offered.
TEST(HostLoginMessageTest, OnlyTheAccountSentenceNamesTheSignInsOffered) {
    TempDir dir;
    runtime::Bundle bundle(dir.path(), {"ja"});
    // Renders every table code with and without Google sign-in and expects a difference for
    // other_account alone.
    for (const auto& entry : HostLoginMessage::table()) {
        const bool differs =
            HostLoginMessage::text(bundle, entry.code, false) != HostLoginMessage::text(bundle, entry.code, true);
        EXPECT_EQ(differs, entry.code == "other_account") << entry.code;
    }
}

TEST(HostLoginMessageTest, TranslatesTheSentenceButNotTheCode) {
    TempDir dir;
    // The English catalog translates only two sentences, each keyed by the Japanese text itself.
    testsupport::writeCatalog(dir.path(), "en",
                              {{"QRの有効期限が切れました。新しいQRを作ってください。", "The QR code has expired."},
                               {kLoginFallback, "An unexpected error occurred."}});
    runtime::Bundle bundle(dir.path(), {"en"});
    EXPECT_EQ(HostLoginMessage::text(bundle, "request_expired"), "The QR code has expired. (request_expired)");
    // An unknown code gets the translated fallback sentence, while its own code is still appended
    // unchanged.
    EXPECT_EQ(HostLoginMessage::text(bundle, "whatever"), "An unexpected error occurred. (whatever)");
}

TEST(HostLoginMessageTest, ShippedEnglishCatalogCoversEveryText) {
    // QUILLON_TEST_STAGE_DIR is a compile-time definition; the catalog is read from
    // share/quillon/locale below it.
    runtime::Bundle bundle(std::filesystem::path(QUILLON_TEST_STAGE_DIR) / "share" / "quillon" / "locale", {"en"});
    // Stops early if no English localization was found, instead of failing once for every entry.
    ASSERT_FALSE(bundle.preferredLocalizations().empty());
    for (const auto& entry : HostLoginMessage::table()) {
        // A string that comes back equal to its key is untranslated; an entry's Apple-only variant
        // is checked as well when it has one.
        EXPECT_NE(bundle.localizedString(entry.text, "Localizable"), entry.text) << entry.code;
        if (!entry.appleOnlyText.empty()) {
            EXPECT_NE(bundle.localizedString(entry.appleOnlyText, "Localizable"), entry.appleOnlyText) << entry.code;
        }
    }
    EXPECT_NE(bundle.localizedString(kLoginFallback, "Localizable"), kLoginFallback);
}

TEST(HostLoginFailureTest, DescribesItselfWithTheCodesText) {
    // A HostLoginFailure keeps its code and reports, through what(), the same text that
    // HostLoginMessage::text gives for that code without a bundle.
    const HostLoginFailure failure("network");
    EXPECT_EQ(failure.code(), "network");
    EXPECT_EQ(std::string(failure.what()), HostLoginMessage::text("network"));
}

}  // namespace
}  // namespace quillon
