/*
 * Tests runtime::Bundle, which turns locale names into language identifiers and reads the user's
 * languages from the environment. It also lists the localizations a locale directory offers,
 * orders them by the user's preference and looks up strings in gettext .mo catalogs, falling back
 * to the key. Most tests are value-parameterized tables. The catalog tests build a temporary
 * locale directory with writeCatalog, and the last test drives Bundle::main through the real
 * environment and the staged build's catalogs.
 */
#include "runtime/Bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "runtime/Log.h"
#include "runtime/bundle/CatalogFixtures.h"

namespace {

using runtime::Bundle;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testsupport::TempDir;
using testsupport::writeCatalog;

using Strings = std::vector<std::string>;

struct IdentifierCase {
    std::string name;
    std::string identifier;
    // PrintTo makes gtest show a failing case by its locale name rather than by the struct's
    // bytes.
    friend void PrintTo(const IdentifierCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }
};

class LanguageIdentifier : public ::testing::TestWithParam<IdentifierCase> {};

TEST_P(LanguageIdentifier, TurnsLocaleNamesIntoIdentifiers) {
    // As the rows show, the codeset after '.' and the modifier after '@' are dropped and '_'
    // becomes '-'. C, POSIX, empty names and anything that is not a plain tag, such as a path or a
    // name with a space, give "".
    EXPECT_EQ(Bundle::languageIdentifier(GetParam().name), GetParam().identifier);
}

INSTANTIATE_TEST_SUITE_P(Names, LanguageIdentifier,
                         ::testing::Values(IdentifierCase{"ja_JP.UTF-8", "ja-JP"}, IdentifierCase{"en_US", "en-US"},
                                           IdentifierCase{"fr", "fr"}, IdentifierCase{"de_DE@euro", "de-DE"},
                                           IdentifierCase{"sr_RS.UTF-8@latin", "sr-RS"},
                                           IdentifierCase{"zh-Hant-TW", "zh-Hant-TW"}, IdentifierCase{"C", ""},
                                           IdentifierCase{"POSIX", ""}, IdentifierCase{"C.UTF-8", ""},
                                           IdentifierCase{"", ""}, IdentifierCase{"../../etc", ""},
                                           IdentifierCase{"en US", ""}, IdentifierCase{"_", ""}));

struct EnvironmentCase {
    std::string label;
    std::map<std::string, std::string> variables;
    Strings languages;
    friend void PrintTo(const EnvironmentCase& c, std::ostream* os) { *os << c.label; }
};

class LanguagesFromEnvironment : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(LanguagesFromEnvironment, ReadsTheUsersLanguagesInOrder) {
    const auto& variables = GetParam().variables;
    // The lookup stands in for getenv and gives nullptr for unset variables, so each case controls
    // the environment without touching the process's.
    const auto lookup = [&](const char* name) -> const char* {
        auto it = variables.find(name);
        return it == variables.end() ? nullptr : it->second.c_str();
    };
    EXPECT_THAT(Bundle::languagesFromEnvironment(lookup), ElementsAreArray(GetParam().languages));
}

// LANGUAGE entries come first in their order, then the locale from the first non-empty variable
// among LC_ALL, LC_MESSAGES and LANG. Empty list entries are skipped and repeated identifiers
// appear once. The last argument names each instantiation by its label.
INSTANTIATE_TEST_SUITE_P(
    Variables, LanguagesFromEnvironment,
    ::testing::Values(
        EnvironmentCase{"nothing", {}, {}}, EnvironmentCase{"c_locale", {{"LANG", "C"}}, {}},
        EnvironmentCase{"posix_codeset", {{"LANG", "C.UTF-8"}}, {}},
        EnvironmentCase{"lang", {{"LANG", "ja_JP.UTF-8"}}, {"ja-JP"}},
        EnvironmentCase{
            "lc_all_first", {{"LC_ALL", "en_US.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "ja_JP"}}, {"en-US"}},
        EnvironmentCase{
            "empty_lc_all_skipped", {{"LC_ALL", ""}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "ja_JP"}}, {"fr-FR"}},
        // The first set variable decides, even when it names no language.
        EnvironmentCase{"c_lc_all_hides_lang", {{"LC_ALL", "C"}, {"LANG", "ja_JP.UTF-8"}}, {}},
        EnvironmentCase{
            "language_list_then_locale", {{"LANGUAGE", "fr:de_DE"}, {"LANG", "ja_JP.UTF-8"}}, {"fr", "de-DE", "ja-JP"}},
        EnvironmentCase{"language_with_c_locale", {{"LANGUAGE", "en"}, {"LANG", "C"}}, {"en"}},
        EnvironmentCase{"empty_list_entries", {{"LANGUAGE", ":en::"}, {"LANG", "en_US"}}, {"en", "en-US"}},
        EnvironmentCase{"duplicates_once", {{"LANGUAGE", "ja_JP:ja_JP.eucJP"}, {"LANG", "ja_JP.UTF-8"}}, {"ja-JP"}}),
    [](const auto& info) { return info.param.label; });

// A locale directory with English and Traditional Chinese catalogs.
class BundleCatalogs : public ::testing::Test {
protected:
    // The zh_TW folder has only the default table, while en also has the Other table. "not a
    // language" has LC_MESSAGES but an invalid name, and de has none; the expected localizations
    // show that neither counts.
    void SetUp() override {
        writeCatalog(dir.path(), "en", {{"こんにちは", "Hello"}, {"有効期限: %@", "Expires: %@"}});
        writeCatalog(dir.path(), "zh_TW", {{"こんにちは", "你好"}});
        writeCatalog(dir.path(), "en", {{"別の表", "Another table"}}, "Other");
        std::filesystem::create_directories(dir.path() / "not a language" / "LC_MESSAGES");
        std::filesystem::create_directories(dir.path() / "de");  // no LC_MESSAGES: not a localization
    }

    TempDir dir;
};

TEST_F(BundleCatalogs, OffersJapaneseAndEveryLanguageFolder) {
    Bundle bundle(dir.path(), {});
    // ja is listed first without any folder; lookups with Japanese first return the key itself, as
    // the japanese_is_the_key row shows.
    EXPECT_THAT(bundle.localizations(), ElementsAreArray(Strings{"ja", "en", "zh_TW"}));
}

struct SelectionCase {
    std::string label;
    Strings preferred;
    Strings localizations;
    friend void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.label; }
};

class PreferredLocalizations : public BundleCatalogs, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(PreferredLocalizations, FollowTheUsersOrder) {
    Bundle bundle(dir.path(), GetParam().preferred);
    EXPECT_THAT(bundle.preferredLocalizations(), ElementsAreArray(GetParam().localizations));
}

// A region variant like en_US falls back to the en folder, but plain zh does not reach zh_TW.
// Matching ignores case, languages without a folder are dropped, the user's order is kept and each
// folder is listed once.
INSTANTIATE_TEST_SUITE_P(Languages, PreferredLocalizations,
                         ::testing::Values(SelectionCase{"none", {}, {}},
                                           SelectionCase{"japanese_locale", {"ja_JP.UTF-8"}, {"ja"}},
                                           SelectionCase{"english_region", {"en_US"}, {"en"}},
                                           SelectionCase{"unshipped_language", {"fr"}, {}},
                                           SelectionCase{"order_kept", {"fr", "en-GB", "ja"}, {"en", "ja"}},
                                           SelectionCase{"japanese_first", {"ja", "en"}, {"ja", "en"}},
                                           SelectionCase{"region_folder", {"zh_TW.UTF-8"}, {"zh_TW"}},
                                           SelectionCase{"region_needed", {"zh"}, {}},
                                           SelectionCase{"case_insensitive", {"EN-us"}, {"en"}},
                                           SelectionCase{"each_once", {"en", "en_US", "en-GB"}, {"en"}}),
                         [](const auto& info) { return info.param.label; });

struct LookupCase {
    std::string label;
    Strings preferred;
    std::string key;
    std::string table;
    std::string text;
    friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.label; }
};

class LocalizedString : public BundleCatalogs, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LocalizedString, UsesTheFirstPreferredCatalogOrTheKey) {
    Bundle bundle(dir.path(), GetParam().preferred);
    // Only the first preferred localization's catalog is read: with en first, zh_TW is never
    // consulted. A missing entry, table or catalog returns the key unchanged, and a table name
    // that points outside the language folder is not opened.
    EXPECT_EQ(bundle.localizedString(GetParam().key, GetParam().table), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, LocalizedString,
    ::testing::Values(
        LookupCase{"english", {"en_US.UTF-8"}, "こんにちは", "Localizable", "Hello"},
        LookupCase{"chinese", {"zh-TW"}, "こんにちは", "Localizable", "你好"},
        LookupCase{"missing_entry", {"en"}, "さようなら", "Localizable", "さようなら"},
        LookupCase{"japanese_is_the_key", {"ja", "en"}, "こんにちは", "Localizable", "こんにちは"},
        LookupCase{"no_catalog_language", {"fr"}, "こんにちは", "Localizable", "こんにちは"},
        LookupCase{"no_language", {}, "こんにちは", "Localizable", "こんにちは"},
        LookupCase{"first_choice_only", {"en", "zh_TW"}, "こんにちは", "Localizable", "Hello"},
        LookupCase{"other_table", {"en"}, "別の表", "Other", "Another table"},
        LookupCase{"table_without_entry", {"en"}, "こんにちは", "Other", "こんにちは"},
        LookupCase{"unknown_table", {"en"}, "こんにちは", "Missing", "こんにちは"},
        LookupCase{"table_outside_directory", {"en"}, "こんにちは", "../en/LC_MESSAGES/Localizable", "こんにちは"},
        // The empty id names the catalog header in gettext; it must not leak out.
        LookupCase{"empty_key", {"en"}, "", "Localizable", ""}),
    [](const auto& info) { return info.param.label; });

TEST(BundleDamagedCatalog, FallsBackToTheKeyAndSaysWhy) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "en" / "LC_MESSAGES");
    // The file has the expected name but its contents are not a .mo catalog.
    std::ofstream(dir.path() / "en" / "LC_MESSAGES" / "Localizable.mo") << "not a catalog at all";
    // CapturedLog collects log lines so the check below can count what Bundle reported.
    runtime::log::CapturedLog log;

    Bundle bundle(dir.path(), {"en"});

    EXPECT_EQ(bundle.localizedString("こんにちは", "Localizable"), "こんにちは");
    // A second lookup in the same damaged table still falls back to the key, but adds no second
    // log line.
    EXPECT_EQ(bundle.localizedString("さようなら", "Localizable"), "さようなら");
    const auto lines = log.lines("Bundle");
    ASSERT_EQ(lines.size(), 1u) << "a damaged catalog is reported once";
    EXPECT_THAT(lines[0], ::testing::HasSubstr("Localizable.mo"));
}

TEST(BundleMain, ReadsTheEnvironmentAndShippedCatalogsOnEveryCall) {
    // Only LANG is set, to C; the other language variables are unset, and all are restored when
    // env goes out of scope.
    testsupport::ScopedLanguageEnvironment env(std::map<std::string, std::string>{{"LANG", "C"}});
    // Points the resource prefix at the staged build so Bundle::main reads the shipped catalogs.
    env.useStagedResources();
    const Bundle& bundle = Bundle::main();
    const std::string key = "Macホストでエラーが発生しました。";

    EXPECT_THAT(bundle.preferredLocalizations(), IsEmpty());
    EXPECT_EQ(bundle.localizedString(key, "Localizable"), key);

    ::setenv("LANGUAGE", "en_GB", 1);
    EXPECT_THAT(bundle.preferredLanguages(), ElementsAreArray(Strings{"en-GB"}));
    // en-GB has no folder of its own and falls back to the shipped en catalog.
    EXPECT_THAT(bundle.preferredLocalizations(), ElementsAreArray(Strings{"en"}));
    EXPECT_EQ(bundle.localizedString(key, "Localizable"), "An error occurred in the host.");

    ::setenv("LANGUAGE", "ja_JP", 1);
    // With Japanese preferred, the Japanese key is returned as its own translation.
    EXPECT_EQ(bundle.localizedString(key, "Localizable"), key);
}

}  // namespace
