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

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return out;
}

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

}  // namespace

std::string SetupGuideResource::load(const std::optional<std::filesystem::path>& resourceDirectory,
                                     std::string_view localization) {
    if (!resourceDirectory) throw SetupGuideFailure();
    if (std::find(localizations.begin(), localizations.end(), localization) == localizations.end()) {
        throw SetupGuideFailure();
    }
    std::ifstream file(*resourceDirectory / "guide" / std::string(localization) / "SetupGuide.txt", std::ios::binary);
    if (!file) throw SetupGuideFailure();
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad() || !runtime::text::isValidUtf8(text)) throw SetupGuideFailure();
    if (runtime::text::trimWhiteSpace(text).empty()) throw SetupGuideFailure();
    return text;
}

std::optional<std::string> SetupGuideResource::match(std::string_view language) {
    const auto parts = subtags(language);
    if (parts.empty()) return std::nullopt;
    const auto& primary = parts.front();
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
    for (auto candidate : localizations) {
        if (primary == candidate) return std::string(candidate);
    }
    return std::nullopt;
}

std::vector<std::string> SetupGuideResource::preferredLocalizations(const std::vector<std::string>& preferredLanguages) {
    std::vector<std::string> chosen;
    for (const auto& language : preferredLanguages) {
        auto found = match(language);
        if (found && std::find(chosen.begin(), chosen.end(), *found) == chosen.end()) chosen.push_back(*found);
    }
    // Like the platform's own choice of a bundle's localization: with no match, the language the
    // texts were written in.
    if (chosen.empty()) chosen.emplace_back(runtime::Bundle::developmentLocalization);
    return chosen;
}

SetupGuidePresentation SetupGuideResource::present(const std::optional<std::filesystem::path>& resourceDirectory,
                                                   const std::vector<std::string>& preferredLanguages) {
    const auto chosen = preferredLocalizations(preferredLanguages);
    if (chosen.empty()) throw SetupGuideFailure();
    return SetupGuidePresentation::make(load(resourceDirectory, chosen.front()));
}

SetupGuidePresentation SetupGuideResource::presentForUser() {
    const auto languages = runtime::Bundle::languagesFromEnvironment([](const char* name) { return std::getenv(name); });
    return present(runtime::ResourcePaths::share(), languages);
}

}  // namespace quillon
