/*
 * Tests how HostFailure picks its user-facing message from the code and the diagnostic detail
 * under different language settings. ScopedLanguageEnvironment sets the language variables, and
 * useStagedResources points lookups at the built catalogs. Under a Japanese or C locale the
 * message is the detail itself. Under another language it is the translated sentence for the code
 * followed by the code in parentheses. withMessage skips this choice, and what() returns the
 * message text.
 */
#include "host/core/HostFailure.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/core/HostL10n.h"
#include "runtime/bundle/CatalogFixtures.h"

namespace {

using quillon::HostFailure;
using testsupport::ScopedLanguageEnvironment;
using Variables = std::map<std::string, std::string>;

TEST(HostFailureTest, OnAJapaneseSystemTheMessageIsTheDetail) {
    ScopedLanguageEnvironment env(Variables{{"LANG", "ja_JP.UTF-8"}});
    env.useStagedResources();
    const HostFailure failure("WINDOW_OBSCURED", "ウィンドウが隠れています。");
    EXPECT_EQ(failure.code(), "WINDOW_OBSCURED");
    EXPECT_EQ(failure.diagnosticDetail(), "ウィンドウが隠れています。");
    EXPECT_EQ(failure.message(), "ウィンドウが隠れています。");
    EXPECT_STREQ(failure.what(), "ウィンドウが隠れています。");
}

TEST(HostFailureTest, WithoutAnyLanguageTheHostCountsAsJapanese) {
    // LANG=C names no language, and the message still falls back to the Japanese detail.
    ScopedLanguageEnvironment env(Variables{{"LANG", "C"}});
    env.useStagedResources();
    EXPECT_EQ(HostFailure("TIME_OFF", "時刻がずれています。").message(), "時刻がずれています。");
}

TEST(HostFailureTest, TheLanguageIsDecidedAfreshForEveryFailure) {
    ScopedLanguageEnvironment env(Variables{{"LANG", "en_US.UTF-8"}});
    env.useStagedResources();
    const HostFailure english("INVALID_CONTROL", "xが不正です。");
    EXPECT_EQ(english.message(), "The operation or the connection information is invalid. (INVALID_CONTROL)");
    EXPECT_STREQ(english.what(), english.message().c_str());
    EXPECT_EQ(english.diagnosticDetail(), "xが不正です。");

    ::setenv("LANGUAGE", "ja", 1);
    EXPECT_EQ(HostFailure("INVALID_CONTROL", "xが不正です。").message(), "xが不正です。");
}

// The Japanese catalog renames this desktop's things on the screens only: what a failure tells
// the viewer is the same with it as without it, even for a detail the catalog translates.
TEST(HostFailureTest, TheJapaneseCatalogLeavesTheViewersTextsAlone) {
    const std::string detail = "このMacの日付と時刻がずれています。確認してください。";
    for (const char* language : {"ja_JP.UTF-8", "C", "ko_KR.UTF-8"}) {
        SCOPED_TRACE(language);
        ScopedLanguageEnvironment env(Variables{{"LANG", language}});
        env.useStagedResources();
        // Both ja_JP and C count as Japanese here, and only the Korean locale gets the
        // sentence-plus-code form.
        const bool japanese = std::string(language) != "ko_KR.UTF-8";
        for (const auto& entry : quillon::HostL10n::catalogue()) {
            const std::string code(entry.code);
            // The detail is a sentence the Japanese catalog could translate, yet a Japanese user
            // must still see it unchanged for every catalogued code.
            const std::string expected = japanese ? detail : std::string(entry.sentence) + " (" + code + ")";
            EXPECT_EQ(HostFailure(code, detail).message(), expected) << code;
        }
        // With the special detail, a non-Japanese user sees that detail plus the code instead of
        // the window group's sentence.
        const std::string special = quillon::HostL10n::kSpecialDetail;
        EXPECT_EQ(HostFailure("FOREGROUND_DENIED", special).message(),
                  japanese ? special : special + " (FOREGROUND_DENIED)");
        // SIGNAL_DISCONNECTED is not in the catalogue, so a non-Japanese user gets
        // defaultSentence.
        EXPECT_EQ(HostFailure("SIGNAL_DISCONNECTED", detail).message(),
                  japanese ? detail : quillon::HostL10n::defaultSentence + " (SIGNAL_DISCONNECTED)");
    }
}

TEST(HostFailureTest, KeepsAGivenMessage) {
    // withMessage sets the message directly, so no language lookup applies and the detail is kept
    // separately.
    const auto failure = HostFailure::withMessage("ROOM_BUSY", "busy", "使用中です。");
    EXPECT_EQ(failure.code(), "ROOM_BUSY");
    EXPECT_EQ(failure.message(), "busy");
    EXPECT_EQ(failure.diagnosticDetail(), "使用中です。");
}

TEST(HostFailureTest, OnlyTheFixedCodesInvalidateHeldInput) {
    const std::map<std::string, bool> cases = {
        {"FOREGROUND_DENIED", true},
        {"WINDOW_OBSCURED", true},
        {"WINDOW_UNAVAILABLE", true},
        {"WINDOW_AMBIGUOUS", true},
        {"WINDOW_NOT_FOUND", true},
        {"WINDOW_CLOSED", true},
        {"ACCESSIBILITY_REQUIRED", true},
        // Same group, but the window is still there.
        {"WINDOW_MINIMIZED", false},
        {"WINDOW_LIST_FAILED", false},
        {"INPUT_DENIED", false},
        {"window_obscured", false},
        {"", false},
    };
    // The seven codes marked true must report true. Near misses from the same group, a lower-case
    // spelling and the empty code must report false, so the match is exact and case-sensitive.
    for (const auto& [code, invalidates] : cases) {
        EXPECT_EQ(HostFailure::withMessage(code, "m", "d").invalidatesHeldInput(), invalidates) << code;
    }
}

}  // namespace
