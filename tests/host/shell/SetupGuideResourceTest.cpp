#include "host/shell/SetupGuideResource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/shell/SetupGuideFailure.h"
#include "runtime/Bundle.h"
#include "runtime/bundle/CatalogFixtures.h"

namespace quillon {
namespace {

void writeGuide(const std::filesystem::path& resources, const std::string& language, const std::string& text) {
    const auto dir = resources / "guide" / language;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "SetupGuide.txt", std::ios::binary) << text;
}

const std::filesystem::path& stagedResources() {
    static const std::filesystem::path path = std::filesystem::path(QUILLON_TEST_STAGE_DIR) / "share/quillon";
    return path;
}

TEST(SetupGuideResourceTest, GuideIsReturnedAsStoredInItsOwnLanguageOnly) {
    testsupport::TempDir dir;
    writeGuide(dir.path(), "zh-Hans", "\n\n  guide\n");
    writeGuide(dir.path(), "en", "english");
    EXPECT_EQ(SetupGuideResource::load(dir.path(), "zh-Hans"), "\n\n  guide\n");
    EXPECT_EQ(SetupGuideResource::load(dir.path(), "en"), "english");
    // No fallback to another language: ko has no file here.
    EXPECT_THROW(SetupGuideResource::load(dir.path(), "ko"), SetupGuideFailure);
}

TEST(SetupGuideResourceTest, RefusedBeforeAnyFileIsRead) {
    testsupport::TempDir dir;
    for (const std::string language : {"zh-hans", "zh", "en-US", "EN", ""}) {
        writeGuide(dir.path(), language.empty() ? "x" : language, "present");
        EXPECT_THROW(SetupGuideResource::load(dir.path(), language), SetupGuideFailure) << language;
    }
    EXPECT_THROW(SetupGuideResource::load(std::nullopt, "en"), SetupGuideFailure);
}

TEST(SetupGuideResourceTest, BlankOrIllFormedGuideFails) {
    testsupport::TempDir dir;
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
        const auto languages = runtime::Bundle::languagesFromEnvironment(
            [&](const char* name) -> const char* { return std::string(name) == "LANG" ? c.lang : nullptr; });
        const auto guide = SetupGuideResource::present(stagedResources(), languages);
        EXPECT_EQ(guide.text, SetupGuideResource::load(stagedResources(), c.chosen)) << c.lang;
        texts.push_back(guide.text);
    }
    // Five different texts for the five languages.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::unique(texts.begin(), texts.end()) - texts.begin(), 5);
}

TEST(SetupGuideResourceTest, EachPresentationIsNew) {
    const auto first = SetupGuideResource::present(stagedResources(), {"en"});
    const auto second = SetupGuideResource::present(stagedResources(), {"en"});
    EXPECT_EQ(first.text, second.text);
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.id.size(), 36u);
}

}  // namespace
}  // namespace quillon
