/*
 * Decides whether a scanned text belongs to the package: a quick prefix test first, then each
 * format's own parser or acceptance check in turn.
 */
#include "vellicor/local/ScannerAccepts.h"

#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/BrowserQR.h"
#include "vellicor/local/LocalCode.h"
#include "vellicor/local/LocalQR.h"
#include "vellicor/local/LocalReturn.h"
#include "vellicor/team/TeamLink.h"

namespace vellicor {

namespace {
bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}
}  // namespace

bool scannerAccepts(const std::string& text) {
    // A text that starts with none of the three prefixes is turned away before any parser runs.
    if (!startsWith(text, LocalQR::kTag) && !startsWith(text, LocalQR::kJoinBase) && !startsWith(text, "vct1:")) {
        return false;
    }
    // The pairing QR is tested by parsing it through succeeds; the || chain stops at the first
    // format that accepts.
    return succeeds([&] { LocalQR::parse(text); }) || BrowserQR::accepts(text) || LocalCode::accepts(text) ||
           LocalReturn::accepts(text) || TeamLink::accepts(text);
}

bool isLibraryQR(const std::string& text) { return scannerAccepts(text); }

}  // namespace vellicor
