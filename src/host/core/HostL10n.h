#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {
class Bundle;
}

namespace quillon {

// The host's message scheme: whether the user sees a failure's Japanese detail or the general
// sentence of its code's group, translated through the "Localizable" table and followed by the
// code. Stateless; safe from any thread.
struct HostL10n {
    static constexpr std::string_view kTable = "Localizable";
    // The one detail that is itself translated: the notice that the application was asked to
    // publish its input target.
    static const std::string kSpecialDetail;
    // The sentence for a code outside the catalogue.
    static const std::string defaultSentence;

    // One catalogued code and the sentence of its group.
    struct CatalogueEntry {
        std::string_view code;
        std::string_view sentence;
    };

    // Every catalogued code with its group's sentence, grouped, in a fixed order.
    static std::span<const CatalogueEntry> catalogue();

    // The sentence of the group that `code` belongs to; none for a code outside the catalogue.
    // Codes are compared exactly (case matters).
    static std::optional<std::string_view> groupSentence(std::string_view code);

    // Whether the user reads Japanese, computed afresh on every call from the main bundle: its
    // first preferred localization, else the first of the user's preferred languages, else "ja";
    // true when that text begins with "ja".
    static bool japanese();
    static bool japanese(const runtime::Bundle& bundle);

    // The user text for a failure with `code` and `japaneseDetail`. Never fails.
    static std::string error(std::string_view code, std::string_view japaneseDetail, bool japanese,
                             const runtime::Bundle& bundle);

    // Looks `key` up in the main bundle's table (the key is the fallback) and substitutes "%@"
    // with the arguments in order, "%1$@" ... with the numbered argument, and "%%" with "%".
    // Number conversions ("%d", "%ld", "%lld", "%2$d") take their argument in the same way,
    // already written as text by the caller. A specifier without an argument is left as
    // written, so nothing is silently dropped.
    static std::string format(std::string_view key, const std::vector<std::string>& arguments);
    static std::string format(const runtime::Bundle& bundle, std::string_view key,
                              const std::vector<std::string>& arguments);
};

}  // namespace quillon
