/*
 * Tests SetupGuideResource, which loads the setup guide from guide/<language>/SetupGuide.txt under
 * a resources path, picks a language from preference lists or environment variables, and presents
 * the text with a new id. Temporary directories exercise loading, validation and the replacement
 * file SetupGuideAppleOnly.txt. The staged resources under QUILLON_TEST_STAGE_DIR check the
 * shipped guide in all five languages. Loading throws SetupGuideFailure for an unsupported
 * language code, a missing resources path, a missing file, or text that is blank or ill-formed.
 */
#include "host/shell/SetupGuideResource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/shell/SetupGuideFailure.h"
#include "runtime/Bundle.h"
#include "runtime/bundle/CatalogFixtures.h"

namespace quillon {
namespace {

// Creates the language directory first, then writes in binary so the bytes land in the file
// unchanged.
void writeGuide(const std::filesystem::path& resources, const std::string& language, const std::string& text) {
    const auto dir = resources / "guide" / language;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "SetupGuide.txt", std::ios::binary) << text;
}

// Built once, on first use, from the build's stage directory.
const std::filesystem::path& stagedResources() {
    static const std::filesystem::path path = std::filesystem::path(QUILLON_TEST_STAGE_DIR) / "share/quillon";
    return path;
}

// Reads the whole file as bytes; a file that cannot be opened fails the check but still returns an
// empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Splits on newline only and keeps empty pieces, so text ending in a newline gives a final empty
// string: a, newline, b, newline yields "a", "b" and "".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

TEST(SetupGuideResourceTest, GuideIsReturnedAsStoredInItsOwnLanguageOnly) {
    testsupport::TempDir dir;
    // The leading blank lines and the indentation stay: load returns the file exactly as stored.
    writeGuide(dir.path(), "zh-Hans", "\n\n  guide\n");
    writeGuide(dir.path(), "en", "english");
    EXPECT_EQ(SetupGuideResource::load(dir.path(), "zh-Hans"), "\n\n  guide\n");
    EXPECT_EQ(SetupGuideResource::load(dir.path(), "en"), "english");
    // No fallback to another language: ko has no file here.
    EXPECT_THROW(SetupGuideResource::load(dir.path(), "ko"), SetupGuideFailure);
}

TEST(SetupGuideResourceTest, RefusedBeforeAnyFileIsRead) {
    testsupport::TempDir dir;
    // A file is written under each refused code, so the throw comes from the code itself and not
    // from a missing file. Matching is exact and case-sensitive, and the empty code writes to x
    // instead.
    for (const std::string language : {"zh-hans", "zh", "en-US", "EN", ""}) {
        writeGuide(dir.path(), language.empty() ? "x" : language, "present");
        EXPECT_THROW(SetupGuideResource::load(dir.path(), language), SetupGuideFailure) << language;
    }
    // Having no resources path at all also fails.
    EXPECT_THROW(SetupGuideResource::load(std::nullopt, "en"), SetupGuideFailure);
}

TEST(SetupGuideResourceTest, BlankOrIllFormedGuideFails) {
    testsupport::TempDir dir;
    // Each text is blank or ill-formed, and each overwrites the previous one in the same ja file.
    for (const std::string text : {" \n\t\r\n", "", "\xE3\x80\x80\n", "bad \xff bytes"}) {
        writeGuide(dir.path(), "ja", text);
        EXPECT_THROW(SetupGuideResource::load(dir.path(), "ja"), SetupGuideFailure) << text;
    }
}

TEST(SetupGuideResourceTest, LanguageComesFromTheUsersPreferencesWithTheDevelopmentLanguageLast) {
    struct Case {
        std::vector<std::string> preferred;
        std::string chosen;
    };
    // Regions reduce to the guide language, and Chinese maps by script or region to zh-Hans or
    // zh-Hant. Unsupported languages are skipped, and ja is picked when the list is empty or
    // nothing in it is supported.
    const std::vector<Case> cases{
        {{"ko-KR"}, "ko"},
        {{"fr-FR", "en-GB"}, "en"},
        {{"zh-TW"}, "zh-Hant"},
        {{"zh-HK"}, "zh-Hant"},
        {{"zh-Hant-CN"}, "zh-Hant"},
        {{"zh-CN"}, "zh-Hans"},
        {{"zh"}, "zh-Hans"},
        {{"zh-Hans-HK"}, "zh-Hans"},
        {{"ja-JP", "en"}, "ja"},
        {{"fr", "de"}, "ja"},
        {{}, "ja"},
    };
    for (const auto& c : cases) {
        const auto chosen = SetupGuideResource::preferredLocalizations(c.preferred);
        ASSERT_FALSE(chosen.empty());
        EXPECT_EQ(chosen.front(), c.chosen) << (c.preferred.empty() ? "" : c.preferred.front());
    }
    // en-US and en-GB collapse into one en, listed before ko. The exact match also shows ja is not
    // appended when a preference matched.
    EXPECT_EQ(SetupGuideResource::preferredLocalizations({"en-US", "en-GB", "ko"}),
              (std::vector<std::string>{"en", "ko"}));
}

TEST(SetupGuideResourceTest, EveryLanguageOfTheHostsGuideIsFoundFromTheEnvironmentsNames) {
    struct Case {
        const char* lang;
        std::string chosen;
    };
    const std::vector<Case> cases{
        {"ja_JP.UTF-8", "ja"}, {"en_US.UTF-8", "en"},      {"ko_KR.UTF-8", "ko"},
        {"zh_CN.UTF-8", "zh-Hans"}, {"zh_TW.UTF-8", "zh-Hant"}, {"C.UTF-8", "ja"},
    };
    std::vector<std::string> texts;
    for (const auto& c : cases) {
        // The lookup answers only LANG and returns null for every other name, so each row tests
        // one locale variable. C.UTF-8 names no supported language and falls to ja.
        const auto languages = runtime::Bundle::languagesFromEnvironment(
            [&](const char* name) -> const char* { return std::string(name) == "LANG" ? c.lang : nullptr; });
        const auto guide = SetupGuideResource::present(stagedResources(), languages, true);
        EXPECT_EQ(guide.text, SetupGuideResource::load(stagedResources(), c.chosen)) << c.lang;
        texts.push_back(guide.text);
    }
    // Five different texts for the five languages.
    std::sort(texts.begin(), texts.end());
    // Of the six rows, ja_JP and C.UTF-8 both choose ja, so five distinct texts remain after sort
    // and unique.
    EXPECT_EQ(std::unique(texts.begin(), texts.end()) - texts.begin(), 5);
}

TEST(SetupGuideResourceTest, EachPresentationIsNew) {
    const auto first = SetupGuideResource::present(stagedResources(), {"en"}, true);
    const auto second = SetupGuideResource::present(stagedResources(), {"en"}, true);
    EXPECT_EQ(first.text, second.text);
    // Even for the same text, each presentation gets a new id of 36 characters.
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.id.size(), 36u);
}

// The shipped guide in `guide` as each build shows it, read the way the panel reads it: with
// Google sign-in the file byte for byte; without, the same guide but for the line whose
// sentence named Google, which now names Apple alone. "Google" is written alike in all five
// languages.
void expectGuideAsEachBuildShowsIt(const std::string& guide, const std::string& language) {
    // LANGUAGE selects the reader's language and staged resources are used, so presentForUser
    // reads the same tree that readFile reads.
    testsupport::ScopedLanguageEnvironment env(std::map<std::string, std::string>{{"LANGUAGE", language}});
    env.useStagedResources();
    const auto shipped = readFile(stagedResources() / "guide" / guide / "SetupGuide.txt");
    ASSERT_NE(shipped.find("Google"), std::string::npos);

    EXPECT_EQ(SetupGuideResource::presentForUser(true).text, shipped);

    std::string appleOnly;
    // For the shipped guides the build without that sign-in must not throw; a throw would mean the
    // replacement file no longer fits its guide.
    ASSERT_NO_THROW(appleOnly = SetupGuideResource::presentForUser(false).text);
    EXPECT_EQ(appleOnly.find("Google"), std::string::npos) << appleOnly;
    const auto before = lines(shipped);
    const auto after = lines(appleOnly);
    // The same line count and exactly one changed line show that only the sign-in sentence was
    // swapped.
    ASSERT_EQ(after.size(), before.size());
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (after[i] != before[i]) changed.push_back(i);
    }
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_NE(before[changed.front()].find("Google"), std::string::npos);
    EXPECT_NE(after[changed.front()].find("Apple"), std::string::npos) << after[changed.front()];
}

TEST(SetupGuideResourceTest, ABuildWithoutGoogleSignInShowsTheGuideNamingAppleAlone) {
    // Each guide directory paired with the locale that selects it.
    const std::vector<std::pair<std::string, std::string>> readers = {
        {"ja", "ja_JP"}, {"en", "en_US"}, {"ko", "ko_KR"}, {"zh-Hans", "zh_CN"}, {"zh-Hant", "zh_TW"}};
    for (const auto& [guide, language] : readers) {
        SCOPED_TRACE(guide);
        expectGuideAsEachBuildShowsIt(guide, language);
    }
}

// Without Google the guide is shown only with its sentence replaced; when the replacement is
// missing or no longer fits the guide, the guide fails as an unreadable one does rather than
// naming Google. A build with Google never reads it.
TEST(SetupGuideResourceTest, ASignInSentenceThatCannotBeReplacedFailsWithoutGoogle) {
    const std::string guide = "1. Start.\n2. Sign in with Apple or Google.\n";
    // The two passing files below show that a replacement holds exactly two lines: the sentence as
    // written in the guide, then what replaces it. Each unusable case breaks that rule: no file, a
    // first line other than the guide's sentence, an empty first line, or a second line that is
    // missing, extra, blank or ill-formed.
    const std::vector<std::optional<std::string>> unusable = {
        std::nullopt,
        "Sign in with Apple or Google now.\nSign in with Apple.\n",
        ".\nSign in with Apple.\n",
        "Sign in with Apple or Google.\n",
        "Sign in with Apple or Google.\nSign in with Apple.\nMore.\n",
        "Sign in with Apple or Google.\n \n",
        "\nSign in with Apple.\n",
        "Sign in with Apple or Google.\nSign in with \xff.\n",
    };
    for (const auto& replacement : unusable) {
        SCOPED_TRACE(replacement.value_or("(none)"));
        testsupport::TempDir dir;
        writeGuide(dir.path(), "en", guide);
        if (replacement) {
            std::ofstream(dir.path() / "guide/en/SetupGuideAppleOnly.txt", std::ios::binary) << *replacement;
        }
        EXPECT_THROW(SetupGuideResource::present(dir.path(), {"en"}, false), SetupGuideFailure);
        // The build with that sign-in ignores the replacement file, so the guide comes back
        // unchanged whatever the file holds.
        EXPECT_EQ(SetupGuideResource::present(dir.path(), {"en"}, true).text, guide);
    }
    for (const std::string replacement : {"Sign in with Apple or Google.\nSign in with Apple.\n",
                                          "Sign in with Apple or Google.\nSign in with Apple."}) {
        testsupport::TempDir dir;
        writeGuide(dir.path(), "en", guide);
        std::ofstream(dir.path() / "guide/en/SetupGuideAppleOnly.txt", std::ios::binary) << replacement;
        // The sentence is replaced inside its line and the 2. prefix stays. The second file shows
        // that a missing final newline is accepted.
        EXPECT_EQ(SetupGuideResource::present(dir.path(), {"en"}, false).text, "1. Start.\n2. Sign in with Apple.\n");
    }
}

}  // namespace
}  // namespace quillon
