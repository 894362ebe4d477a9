#pragma once

#include <memory>

#include "host/media/AccessibilityWindows.h"
#include "platform/x11/X11ClientWindows.h"

namespace quillon::platform {

// The catalog's view of the input side on X11, until the input layer offers its own window
// queries: the "accessibility window" of a listed window is that same client window, read
// through the same properties and geometry. The host is trusted when the server offers XTEST,
// through which input is posted.
class X11AccessibilityWindows {
public:
    // Failure code of an application's window list that cannot be read (no client list).
    static constexpr std::int32_t kCannotComplete = -25204;

    // The calls the catalog makes; they keep `connection` alive.
    static quillon::AccessibilityWindows make(std::shared_ptr<XcbConnection> connection);
};

}  // namespace quillon::platform
