#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

// The application's translations: one GNU gettext catalog per language and table, laid out as
// <locale dir>/<language>/LC_MESSAGES/<table>.mo. The message ids are the Japanese texts
// themselves, so Japanese ("ja", the development language) needs no catalog and an untranslated
// text shows in Japanese.
//
// Catalogs are read with Boost.Locale's gettext reader directly from their files, so lookups work
// with LANG=C and without any generated system locale.
class Bundle {
public:
    // The language whose texts are the keys; always a localization of the bundle.
    static constexpr std::string_view developmentLocalization = "ja";

    // Reads an environment variable; returns null when it is unset.
    using EnvironmentLookup = std::function<const char*(const char*)>;

    // The application's bundle: catalogs under ResourcePaths::locale(), the user's languages from
    // the process environment. Both are read afresh on every call, never cached, so a language
    // change is seen by the next lookup.
    static const Bundle& main();

    // A bundle over the catalogs in `localeDirectory` for a user who prefers `preferredLanguages`
    // in that order (identifiers such as "fr" or "ja-JP", or POSIX names such as "ja_JP.UTF-8").
    Bundle(std::filesystem::path localeDirectory, std::vector<std::string> preferredLanguages);
    ~Bundle();
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    // The localized string for `key` in `table` under the first preferred localization, or `key`
    // itself when that catalog has no entry for it (or there is no such catalog).
    std::string localizedString(std::string_view key, std::string_view table) const;

    // The bundle's localizations that the user's preferred languages select, in the user's order,
    // each once. Empty when no preferred language matches any localization.
    std::vector<std::string> preferredLocalizations() const;

    // Every localization the bundle offers: "ja" and each language folder holding catalogs.
    std::vector<std::string> localizations() const;

    // The user's preferred languages as identifiers ("fr", "ja-JP"), in the user's order.
    std::vector<std::string> preferredLanguages() const;

    std::filesystem::path localeDirectory() const;

    // The user's preferred languages as the environment names them: the LANGUAGE list first, then
    // the first non-empty of LC_ALL, LC_MESSAGES and LANG; "C" and "POSIX" name no language.
    // Returned as identifiers, each once.
    static std::vector<std::string> languagesFromEnvironment(const EnvironmentLookup& getenv);

    // "ja_JP.UTF-8" -> "ja-JP", "en_US@euro" -> "en-US", "fr" -> "fr"; "C", "POSIX" and their
    // codeset forms ("C.UTF-8") -> "".
    static std::string languageIdentifier(std::string_view name);

private:
    struct State;
    explicit Bundle(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace runtime
