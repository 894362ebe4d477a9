/*
 * Builds host failures whose user message is worked out from the code when the failure is
 * constructed, and tells which codes mean that held input is no longer valid.
 */
#include "host/core/HostFailure.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "host/core/HostL10n.h"
#include "runtime/Bundle.h"

namespace quillon {

HostFailure::HostFailure(std::string code, std::string diagnosticDetail)
    : code_(std::move(code)),
      message_(HostL10n::error(code_, diagnosticDetail, HostL10n::japanese(), runtime::Bundle::main())),
      diagnosticDetail_(std::move(diagnosticDetail)) {}

HostFailure HostFailure::withMessage(std::string code, std::string message, std::string diagnosticDetail) {
    HostFailure f;
    f.code_ = std::move(code);
    f.message_ = std::move(message);
    f.diagnosticDetail_ = std::move(diagnosticDetail);
    return f;
}

bool HostFailure::invalidatesHeldInput() const noexcept {
    static constexpr std::array<std::string_view, 7> kCodes = {
        "FOREGROUND_DENIED", "WINDOW_OBSCURED", "WINDOW_UNAVAILABLE",    "WINDOW_AMBIGUOUS",
        "WINDOW_NOT_FOUND",  "WINDOW_CLOSED",   "ACCESSIBILITY_REQUIRED"};
    // An exact, case-sensitive match against the seven codes.
    return std::find(kCodes.begin(), kCodes.end(), code_) != kCodes.end();
}

}  // namespace quillon
