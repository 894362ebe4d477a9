#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace runtime {
class Bundle;
}

namespace quillon {

// The host's message scheme: whether the user sees a failure's Japanese detail or the general
// sentence of its code's group, translated through the "Localizable" table.
struct HostL10n {
    static constexpr std::string_view table = "Localizable";
    static const std::string specialDetail;
    static const std::string defaultSentence;

    // Computed afresh on every read from the bundle's preferred localizations.
    static bool japanese();

    static std::string error(std::string_view code, std::string_view japaneseDetail, bool japanese,
                             const runtime::Bundle& bundle);

    // Looks `key` up in the main bundle's table and substitutes "%@" (and positional "%1$@")
    // with the arguments in order.
    static std::string format(std::string_view key, const std::vector<std::string>& arguments);
};

}  // namespace quillon
