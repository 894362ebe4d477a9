#pragma once

#include "host/shell/HostScreenAccess.h"

namespace quillon {

// The permission state the panel shows and the lifecycle follows.
struct HostPermissionStatus {
    HostScreenAccess screen;
    bool accessibility = false;
    bool checking = true;

    // The one readiness test of the host: a check under way does not matter.
    bool ready() const noexcept { return screen.kind == HostScreenAccess::Kind::ready && accessibility; }

    friend bool operator==(const HostPermissionStatus&, const HostPermissionStatus&) = default;
};

}  // namespace quillon
