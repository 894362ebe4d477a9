/*
 * Finds the bundled setup guide for the user's languages and returns it as a new presentation.
 * presentForUser reads the languages from the environment and takes the share folder. present maps
 * the languages to the guide's localizations through match. load reads and checks the first one's
 * file, and namingAppleAlone swaps in the Apple-only sentence when Google sign-in is off. Every
 * read, encoding or format problem ends in SetupGuideFailure, so callers handle one error.
 */
#include "host/shell/SetupGuideResource.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "host/shell/SetupGuideFailure.h"
#include "runtime/Bundle.h"
#include "runtime/ResourcePaths.h"
#include "runtime/Text.h"

namespace quillon {

namespace {

// Lowercases ASCII letters only; bytes above 0x7F pass unchanged, so UTF-8 sequences stay intact.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return out;
}

// Splits on dash or underscore and lowercases each piece, keeping empty pieces: "en_US.UTF-8"
// gives {"en", "us.utf-8"}, and "en-" gives {"en", ""} because the loop runs again after a
// trailing separator.
std::vector<std::string> subtags(std::string_view identifier) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= identifier.size()) {
        const auto dash = identifier.find_first_of("-_", start);
        const auto end = dash == std::string_view::npos ? identifier.size() : dash;
        parts.push_back(lower(identifier.substr(start, end - start)));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    return parts;
}

// A resource file's text; throws SetupGuideFailure when it cannot be read or is not UTF-8.
std::string readUtf8(const std::filesystem::path& path) {
    // Binary mode keeps the bytes as stored, so the UTF-8 check sees exactly what is on disk.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw SetupGuideFailure();
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // bad() reports a read error part-way through; reaching the end of the file is not an error
    // here.
    if (file.bad() || !runtime::text::isValidUtf8(text)) throw SetupGuideFailure();
    return text;
}

}  // namespace

std::string SetupGuideResource::load(const std::optional<std::filesystem::path>& resourceDirectory,
                                     std::string_view localization) {
    if (!resourceDirectory) throw SetupGuideFailure();
    // The comparison is exact, so "zh-hans" is refused even though match would produce "zh-Hans".
    if (std::find(localizations.begin(), localizations.end(), localization) == localizations.end()) {
        throw SetupGuideFailure();
    }
    auto text = readUtf8(*resourceDirectory / "guide" / std::string(localization) / "SetupGuide.txt");
    // A guide of only white space is refused, but the text that passes is returned untrimmed.
    if (runtime::text::trimWhiteSpace(text).empty()) throw SetupGuideFailure();
    return text;
}

std::string SetupGuideResource::namingAppleAlone(const std::filesystem::path& resourceDirectory,
                                                 std::string_view localization, std::string guide) {
    // Two lines: the guide's sentence, then the one in its place.
    auto lines = readUtf8(resourceDirectory / "guide" / std::string(localization) / "SetupGuideAppleOnly.txt");
    // One trailing newline is dropped, so "a\nb\n" counts as two lines while "a\nb\n\n" still
    // holds a second newline and fails below.
    if (!lines.empty() && lines.back() == '\n') lines.pop_back();
    const auto newline = lines.find('\n');
    if (newline == std::string::npos || lines.find('\n', newline + 1) != std::string::npos) throw SetupGuideFailure();
    const auto sentence = lines.substr(0, newline);
    const auto appleOnly = lines.substr(newline + 1);
    if (runtime::text::trimWhiteSpace(sentence).empty() || runtime::text::trimWhiteSpace(appleOnly).empty()) {
        throw SetupGuideFailure();
    }
    // Found exactly once, or the guide was edited without this file: showing it unchanged
    // would name Google to a user who cannot sign in with it.
    const auto at = guide.find(sentence);
    if (at == std::string::npos || guide.find(sentence, at + 1) != std::string::npos) throw SetupGuideFailure();
    // Only the sentence's own span is replaced; the rest of the guide stays byte for byte.
    guide.replace(at, sentence.size(), appleOnly);
    return guide;
}

std::optional<std::string> SetupGuideResource::match(std::string_view language) {
    const auto parts = subtags(language);
    if (parts.empty()) return std::nullopt;
    const auto& primary = parts.front();
    // "zh" alone is not in localizations, so Chinese is settled here: "zh-Hant-HK" gives
    // Traditional by script, "zh-HK" by region, and "zh" or "zh-SG" falls to Simplified.
    if (primary == "zh") {
        // The script decides when it is given; otherwise the region, as the platforms do.
        for (std::size_t i = 1; i < parts.size(); ++i) {
            if (parts[i] == "hans") return "zh-Hans";
            if (parts[i] == "hant") return "zh-Hant";
        }
        for (std::size_t i = 1; i < parts.size(); ++i) {
            if (parts[i] == "tw" || parts[i] == "hk" || parts[i] == "mo") return "zh-Hant";
        }
        return "zh-Hans";
    }
    // Only the primary subtag is compared, so "en-GB" gives "en".
    for (auto candidate : localizations) {
        if (primary == candidate) return std::string(candidate);
    }
    return std::nullopt;
}

std::vector<std::string> SetupGuideResource::preferredLocalizations(const std::vector<std::string>& preferredLanguages) {
    std::vector<std::string> chosen;
    for (const auto& language : preferredLanguages) {
        // A localization reached twice keeps its first place: {"ko-KR", "en", "ko"} gives {"ko",
        // "en"}.
        auto found = match(language);
        if (found && std::find(chosen.begin(), chosen.end(), *found) == chosen.end()) chosen.push_back(*found);
    }
    // Like the platform's own choice of a bundle's localization: with no match, the language the
    // texts were written in.
    if (chosen.empty()) chosen.emplace_back(runtime::Bundle::developmentLocalization);
    return chosen;
}

SetupGuidePresentation SetupGuideResource::present(const std::optional<std::filesystem::path>& resourceDirectory,
                                                   const std::vector<std::string>& preferredLanguages,
                                                   bool googleSignIn) {
    const auto chosen = preferredLocalizations(preferredLanguages);
    if (chosen.empty()) throw SetupGuideFailure();
    // Only the most preferred localization is read; if its file fails, no later language is tried.
    auto text = load(resourceDirectory, chosen.front());
    // load has already thrown when the folder is absent, so the optional holds a value here.
    if (!googleSignIn) text = namingAppleAlone(*resourceDirectory, chosen.front(), std::move(text));
    return SetupGuidePresentation::make(std::move(text));
}

SetupGuidePresentation SetupGuideResource::presentForUser(bool googleSignIn) {
    // std::getenv is the lookup, so the languages are whatever the process environment holds at
    // this call.
    const auto languages = runtime::Bundle::languagesFromEnvironment([](const char* name) { return std::getenv(name); });
    return present(runtime::ResourcePaths::share(), languages, googleSignIn);
}

}  // namespace quillon
