#pragma once

#include <exception>
#include <string>
#include <vector>

#include "host/shell/HostPermissionSystem.h"
#include "runtime/OneShot.h"

namespace quillon::testing {

// A permission system whose answers the test sets. screenEffective() answers at once with
// `effectiveError` (none: success) unless `holdEffective` is set; then each call waits for
// the test to resume or fail its entry of `pendingEffective`.
class FakePermissionSystem : public HostPermissionSystem {
public:
    bool preflight = true;
    std::string refusalReason;
    bool trusted = true;
    std::exception_ptr effectiveError;
    bool holdEffective = false;
    std::vector<runtime::OneShot<void>> pendingEffective;
    bool requestAnswer = false;
    bool opens = true;

    int effectiveCalls = 0;
    int accessibilityPrompts = 0;
    std::vector<HostPermissionTarget> opened;

    bool screenPreflight() override { return preflight; }
    std::string screenRefusalReason() override { return refusalReason; }
    runtime::Awaitable<void> screenEffective() override;
    bool accessibilityTrusted() override { return trusted; }
    runtime::Awaitable<bool> requestScreen() override;
    void promptAccessibility() override { ++accessibilityPrompts; }
    bool open(HostPermissionTarget target) override {
        opened.push_back(target);
        return opens;
    }
};

}  // namespace quillon::testing
