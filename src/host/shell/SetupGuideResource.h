#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/shell/SetupGuidePresentation.h"

namespace quillon {

// The setup guide that comes with the host: a UTF-8 text per language at
// share/quillon/guide/<language>/SetupGuide.txt. Beside it, SetupGuideAppleOnly.txt holds the
// guide's sign-in sentence on its first line and, on its second, the sentence a build without
// Google sign-in shows in its place. Stateless; safe from any thread.
struct SetupGuideResource {
    // The guide's languages, in this order; the first is the host's development language.
    static constexpr std::array<std::string_view, 5> localizations{"ja", "en", "ko", "zh-Hans", "zh-Hant"};

    // The guide in `localization`, exactly as stored. Throws SetupGuideFailure without a resource
    // folder, for a language other than the five (compared exactly, case-sensitive), when the
    // file is missing or not UTF-8, and when it holds nothing but white space. There is no
    // fallback to another language here.
    static std::string load(const std::optional<std::filesystem::path>& resourceDirectory,
                            std::string_view localization);

    // The guide's languages that `preferredLanguages` (identifiers such as "ko-KR", "zh-TW",
    // "zh-Hant-HK", in the user's order) select, most preferred first, each once; the
    // development language when none matches. Chinese without a script goes by its region:
    // Taiwan, Hong Kong and Macao read Traditional, every other region Simplified.
    static std::vector<std::string> preferredLocalizations(const std::vector<std::string>& preferredLanguages);

    // What the panel shows when the user asks for the guide: the guide in the first of the
    // languages the user prefers (from the environment: LANGUAGE, LC_ALL, LC_MESSAGES, LANG),
    // out of the host's resource folder, as a new presentation. With `googleSignIn` the guide
    // as stored; without, its sign-in sentence names Apple alone. Throws SetupGuideFailure, and
    // without Google also when the sentence to replace is not in the guide exactly once: a
    // guide that names a sign-in the build does not offer is never shown.
    static SetupGuidePresentation presentForUser(bool googleSignIn);
    static SetupGuidePresentation present(const std::optional<std::filesystem::path>& resourceDirectory,
                                          const std::vector<std::string>& preferredLanguages, bool googleSignIn);

private:
    static std::optional<std::string> match(std::string_view language);
    static std::string namingAppleAlone(const std::filesystem::path& resourceDirectory, std::string_view localization,
                                        std::string guide);
};

}  // namespace quillon
