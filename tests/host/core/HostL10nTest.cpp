/*
 * Tests HostL10n, which maps host failure codes to grouped sentences, builds viewer messages from
 * a code, a detail and a Bundle, decides whether the user counts as Japanese, and fills
 * printf-like patterns. Bundles are built in three ways: over a temporary directory with no
 * catalog and a French preference, so lookups return their Japanese keys; over the staged shipped
 * locale directory with English; or over a temporary directory holding a small English catalog
 * written in SetUp. Expected messages follow one scheme: Japanese users see the detail, and others
 * see a sentence followed by a space and the code in parentheses.
 */
#include "host/core/HostL10n.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/Bundle.h"
#include "runtime/bundle/CatalogFixtures.h"

namespace {

using quillon::HostL10n;
using runtime::Bundle;
using testsupport::TempDir;

// The sentence for any code outside the catalogue, including the empty code and codes that differ
// only in case or spacing.
const std::string kDefault = "Macホストでエラーが発生しました。";
// A detail that, when matched exactly, replaces the code's group sentence for any code.
const std::string kSpecial = "このアプリへ入力先の公開を依頼しました。数秒後にもう一度送ってください。";
// The window group's sentence, also expected when the special detail differs by a trailing space.
const std::string kWindow = "選んだウィンドウを利用できません。Macで確認してください。";

// The catalogue as the viewer and the logs see it: every code with its group's sentence.
const std::map<std::string, std::vector<std::string>>& expectedGroups() {
    // Keyed by sentence so each group's codes sit together; the tests invert it to check that each
    // code maps back to its key.
    static const std::map<std::string, std::vector<std::string>> groups = {
        {"Macホストの接続鍵を利用できません。",
         {"KEYCHAIN_READ_FAILED", "KEYCHAIN_WRITE_FAILED", "KEYCHAIN_DELETE_FAILED", "RANDOM_FAILED"}},
        {"Macホストの入力権限がありません。", {"ACCESSIBILITY_REQUIRED", "INPUT_DENIED"}},
        {"音声の使用を許可できませんでした。システム設定の「画面収録とシステムオーディオ録音」でこのアプリを確認してください。",
         {"AUDIO_PERMISSION_REQUIRED"}},
        {kWindow,
         {"WINDOW_NOT_FOUND", "WINDOW_UNAVAILABLE", "WINDOW_MINIMIZED", "WINDOW_AMBIGUOUS", "WINDOW_OBSCURED",
          "FOREGROUND_DENIED", "WINDOW_CLOSED", "WINDOW_LIST_FAILED"}},
        {"選んだウィンドウの映像を取得できません。",
         {"VIDEO_ENCODE_FAILED", "VIDEO_ENCODER_UNAVAILABLE", "CAPTURE_FAILED", "CAPTURE_STOPPED",
          "CAPTURE_STOP_FAILED"}},
        {"選んだアプリの音声を取得できません。",
         {"AUDIO_PROCESS_LIST_FAILED", "AUDIO_TAP_FAILED", "AUDIO_DEVICE_FAILED", "AUDIO_FORMAT_UNSUPPORTED",
          "AUDIO_FRAME_INVALID", "AUDIO_SEND_FAILED", "AUDIO_STOP_FAILED", "OPUS_MISSING", "OPUS_CREATE_FAILED",
          "OPUS_ENCODE_FAILED"}},
        {"直接接続の通信部品を利用できません。",
         {"TRANSPORT_MISSING", "TRANSPORT_PIPE_FAILED", "TRANSPORT_STOP_FAILED", "TRANSPORT_WRITE_FAILED",
          "TRANSPORT_RESPONSE_INVALID", "TRANSPORT_FRAME_TOO_LARGE", "TRANSPORT_FAILED", "RTP_SOCKET_FAILED",
          "RTP_SEND_FAILED"}},
        {"相手との直接接続が切れました。", {"PEER_DISCONNECTED", "PEER_LEFT", "RTCP_READ_FAILED"}},
        {"新しい映像を確認してから操作してください。", {"INPUT_UNAVAILABLE", "SURFACE_CHANGED", "OPERATION_CANCELLED"}},
        {"操作または接続情報が正しくありません。",
         {"INVALID_CONNECTION", "INVALID_CONTROL", "INVALID_MESSAGE", "INVALID_PORT", "INVALID_QUALITY",
          "INVALID_INPUT", "INVALID_SCROLL", "UNSUPPORTED_INPUT", "UNSUPPORTED_BUTTON", "UNSUPPORTED_KEY"}},
        {"このMacの日付と時刻がずれています。確認してください。", {"TIME_OFF"}},
        {"このMacは親の端末のリストから外れました。QRを表示して追加し直してください。", {"NOT_SIGNED_IN"}},
        {"Macのシステム確認は遠隔操作できません。Macで確認してください。", {"UNSUPPORTED_CONFIRMATION"}},
    };
    return groups;
}

// A non-Japanese user whose language has no catalog: lookups give the Japanese keys.
class UntranslatedBundle : public ::testing::Test {
protected:
    TempDir dir;
    // No catalog is written into dir, so French has nothing to translate to and lookups return
    // their keys.
    Bundle bundle{dir.path(), {"fr_FR.UTF-8"}};
};

TEST_F(UntranslatedBundle, EveryCatalogueCodeShowsItsGroupSentenceAndCode) {
    std::set<std::string> expectedCodes;
    // Each expected code must map to its group sentence. For a non-Japanese user the message is
    // that sentence and the code, with the detail left out.
    for (const auto& [sentence, codes] : expectedGroups()) {
        for (const auto& code : codes) {
            expectedCodes.insert(code);
            EXPECT_EQ(HostL10n::groupSentence(code), sentence) << code;
            EXPECT_EQ(HostL10n::error(code, "どこかで失敗しました。", false, bundle), sentence + " (" + code + ")");
        }
    }
    std::set<std::string> catalogued;
    // insert returns false for a repeated code, meaning a code listed in two groups. The set
    // comparison then catches codes missing on either side.
    for (const auto& entry : HostL10n::catalogue()) {
        EXPECT_TRUE(catalogued.insert(std::string(entry.code)).second) << "code in two groups: " << entry.code;
    }
    EXPECT_EQ(catalogued, expectedCodes);
}

struct MessageCase {
    std::string label;
    std::string code;
    std::string detail;
    std::string message;
    friend void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.label; }
};

// Runs each MessageCase against the untranslated fixture's bundle.
class UntranslatedMessages : public UntranslatedBundle, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(UntranslatedMessages, FollowTheScheme) {
    EXPECT_EQ(HostL10n::error(GetParam().code, GetParam().detail, false, bundle), GetParam().message);
}

// Cases cover a grouped code and codes outside the catalogue, which fall back to kDefault with the
// code copied verbatim, untrimmed and uncased. They also cover the special detail, which wins for
// any code but only when equal with no trailing space.
INSTANTIATE_TEST_SUITE_P(
    Codes, UntranslatedMessages,
    ::testing::Values(
        MessageCase{"window_group", "WINDOW_OBSCURED", "ウィンドウが隠れています。", kWindow + " (WINDOW_OBSCURED)"},
        MessageCase{"helper_code_gets_default", "SIGNAL_DISCONNECTED", "切断", kDefault + " (SIGNAL_DISCONNECTED)"},
        MessageCase{"host_failed_gets_default", "HOST_FAILED", "x", kDefault + " (HOST_FAILED)"},
        MessageCase{"lower_case_is_another_code", "window_obscured", "x", kDefault + " (window_obscured)"},
        MessageCase{"code_not_trimmed", " TIME_OFF", "x", kDefault + " ( TIME_OFF)"},
        MessageCase{"empty_code", "", "x", kDefault + " ()"},
        MessageCase{"special_detail_wins", "FOREGROUND_DENIED", kSpecial, kSpecial + " (FOREGROUND_DENIED)"},
        MessageCase{"special_detail_any_code", "TIME_OFF", kSpecial, kSpecial + " (TIME_OFF)"},
        MessageCase{"special_detail_unknown_code", "ROOM_BUSY", kSpecial, kSpecial + " (ROOM_BUSY)"},
        MessageCase{"special_detail_exact_only", "FOREGROUND_DENIED", kSpecial + " ",
                    kWindow + " (FOREGROUND_DENIED)"}),
    [](const auto& info) { return info.param.label; });

TEST_F(UntranslatedBundle, JapaneseShowsTheDetailUnchangedForEveryKindOfCode) {
    for (const auto& [code, detail] :
         std::vector<std::pair<std::string, std::string>>{{"WINDOW_OBSCURED", "ウィンドウが隠れています。"},
                                                          {"SIGNAL_DISCONNECTED", "切断されました。"},
                                                          {"FOREGROUND_DENIED", kSpecial},
                                                          {"", ""}}) {
        // With japanese set to true the detail comes back untouched for every kind of code,
        // including an empty detail with an empty code.
        EXPECT_EQ(HostL10n::error(code, detail, true, bundle), detail) << code;
    }
}

// The shipped English catalog, as staged by the build.
class ShippedEnglish : public ::testing::Test {
protected:
    // Uses the catalog directory staged by the build, so these tests read the real English texts.
    Bundle bundle{testsupport::stagedLocaleDir(), {"en_US.UTF-8"}};
};

TEST_F(ShippedEnglish, TranslatesEverySentenceTheSchemeCanShow) {
    std::vector<std::string> sentences = {kDefault, kSpecial};
    for (const auto& entry : HostL10n::catalogue()) sentences.emplace_back(entry.sentence);
    for (const auto& sentence : sentences) {
        // A lookup that returns its own key means the sentence has no entry in the English table.
        const auto text = bundle.localizedString(sentence, HostL10n::kTable);
        EXPECT_NE(text, sentence) << "no English text for " << sentence;
        EXPECT_FALSE(text.empty()) << sentence;
    }
}

TEST_F(ShippedEnglish, BuildsEnglishMessagesWithTheCode) {
    // Each expected text is the English sentence plus the code. ROOM_BUSY is not catalogued, so it
    // gets the English form of the default sentence.
    EXPECT_EQ(HostL10n::error("WINDOW_OBSCURED", "ウィンドウが隠れています。", false, bundle),
              "The selected window is unavailable. Please check it on this computer. (WINDOW_OBSCURED)");
    EXPECT_EQ(HostL10n::error("ROOM_BUSY", "x", false, bundle), "An error occurred in the host. (ROOM_BUSY)");
    EXPECT_EQ(HostL10n::error("FOREGROUND_DENIED", kSpecial, false, bundle),
              "The app was asked to publish its input target. Please send again in a few seconds. (FOREGROUND_DENIED)");
}

struct LanguageCase {
    std::string label;
    std::vector<std::string> preferred;
    bool japanese;
    friend void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.label; }
};

class JapaneseTest : public ::testing::TestWithParam<LanguageCase> {
protected:
    // Writes only an English catalog, so preferences for en meet a shipped localization while
    // French has none.
    void SetUp() override { testsupport::writeCatalog(dir.path(), "en", {{"a", "b"}}); }
    TempDir dir;
};

TEST_P(JapaneseTest, DecidesFromLocalizationsThenLanguagesThenJapanese) {
    // Each case builds a fresh bundle over the same one-catalog directory with its own preference
    // list.
    Bundle bundle(dir.path(), GetParam().preferred);
    EXPECT_EQ(HostL10n::japanese(bundle), GetParam().japanese);
}

// An empty list counts as Japanese, and between en and ja the earlier one wins. An unshipped
// language alone is not Japanese, but followed by ja_JP it is. The ja check on a language is a
// literal prefix test, so jam passes and en-ja does not.
INSTANTIATE_TEST_SUITE_P(Languages, JapaneseTest,
                         ::testing::Values(LanguageCase{"nothing_known_counts_as_japanese", {}, true},
                                           LanguageCase{"japanese_with_region", {"ja_JP.UTF-8"}, true},
                                           LanguageCase{"english", {"en_GB"}, false},
                                           LanguageCase{"english_before_japanese", {"en", "ja"}, false},
                                           LanguageCase{"japanese_before_english", {"ja", "en"}, true},
                                           // No catalog for French: the user's first language decides.
                                           LanguageCase{"unshipped_language", {"fr"}, false},
                                           LanguageCase{"unshipped_then_japanese", {"fr", "ja_JP"}, true},
                                           // The prefix test of the user's language is literal.
                                           LanguageCase{"prefix_only", {"jam"}, true},
                                           LanguageCase{"ja_not_at_start", {"en-ja"}, false}),
                         [](const auto& info) { return info.param.label; });

struct FormatCase {
    std::string label;
    std::string key;
    std::vector<std::string> arguments;
    std::string text;
    friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.label; }
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {
protected:
    void SetUp() override {
        // The second entry's translation uses %2$@ before %1$@, so arguments are passed in source
        // order while the English text swaps them.
        testsupport::writeCatalog(dir.path(), "en",
                                  {{"有効期限: %@", "Expires: %@"}, {"%@から%@へ", "to %2$@ from %1$@"}});
    }
    TempDir dir;
};

TEST_P(FormatTest, SubstitutesObjectsIntoTheTranslatedPattern) {
    Bundle bundle(dir.path(), {"en"});
    EXPECT_EQ(HostL10n::format(bundle, GetParam().key, GetParam().arguments), GetParam().text);
}

// %@, %d, %ld and %lld take the next argument in turn, and n$ picks argument n counting from 1.
// %0$@, or a position or argument that does not exist, stays as written, %% gives %, and other
// conversions are left literal. Substituted text is not scanned again, and surplus arguments are
// ignored.
INSTANTIATE_TEST_SUITE_P(
    Patterns, FormatTest,
    ::testing::Values(FormatCase{"translated", "有効期限: %@", {"3分"}, "Expires: 3分"},
                      FormatCase{"reordered_by_translation", "%@から%@へ", {"A", "B"}, "to B from A"},
                      FormatCase{"untranslated_key",
                                 "画面収録を確認できませんでした: %@",
                                 {"理由"},
                                 "画面収録を確認できませんでした: 理由"},
                      FormatCase{"positional", "%2$@ %1$@ %2$@", {"a", "b"}, "b a b"},
                      FormatCase{"percent_escape", "100%% %@", {"x"}, "100% x"},
                      FormatCase{"argument_with_specifier_not_reexpanded", "%@ %@", {"%@", "y"}, "%@ y"},
                      FormatCase{"missing_argument_kept", "%@ and %@", {"a"}, "a and %@"},
                      FormatCase{"missing_positional_kept", "%3$@", {"a"}, "%3$@"},
                      FormatCase{"zero_position_kept", "%0$@", {"a"}, "%0$@"},
                      FormatCase{"other_conversions_kept", "%s %x %", {"a"}, "%s %x %"},
                      FormatCase{"numbers_take_arguments_in_turn",
                                 "接続仲介との通信が切れました（%@）。%d秒後に受付を再開します。",
                                 {"SIGNAL_DISCONNECTED", "2"},
                                 "接続仲介との通信が切れました（SIGNAL_DISCONNECTED）。2秒後に受付を再開します。"},
                      FormatCase{"long_number_conversions", "%ld/%lld", {"1", "2"}, "1/2"},
                      FormatCase{"positional_number", "%2$d %1$@", {"a", "7"}, "7 a"},
                      FormatCase{"missing_number_kept", "%d", {}, "%d"},
                      FormatCase{"extra_arguments_ignored", "なし", {"a"}, "なし"}),
    [](const auto& info) { return info.param.label; });

}  // namespace
