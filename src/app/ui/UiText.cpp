/*
 * Resolves the panel's Japanese literals through the main bundle's localisation table and fills
 * one argument into a format through HostL10n.
 */
#include "app/ui/UiText.h"

#include "host/core/HostL10n.h"
#include "runtime/Bundle.h"

namespace quillon::app {

QString uiText(std::string_view japanese) {
    return fromStd(runtime::Bundle::main().localizedString(japanese, HostL10n::kTable));
}

QString uiFormat(std::string_view japaneseFormat, const std::string& argument) {
    return fromStd(HostL10n::format(japaneseFormat, {argument}));
}

}  // namespace quillon::app
