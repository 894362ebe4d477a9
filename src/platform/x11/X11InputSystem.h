#pragma once

#include <memory>

#include "host/input/HostInputSelectionSystem.h"
#include "platform/x11/X11EventPoster.h"
#include "platform/x11/XcbConnection.h"

namespace quillon::platform {

// Remote input's desktop on X11, built on the shared connection: the stacking order and
// active window (X11WindowStack), the window tree and input focus (X11WindowQueries), window
// manager requests (X11WindowActivation), no focus publication (X11FocusPublication) and
// XTEST posting (X11EventPoster). The window reads share one X11ClientWindows with each
// other; the window catalog reads the same windows through the system's
// accessibilityWindows().
struct X11InputSystem {
    // Called by the composition root; the seams keep `connection` alive.
    static HostInputSelectionSystem create(std::shared_ptr<XcbConnection> connection,
                                           X11EventPoster::Options options = {});
};

}  // namespace quillon::platform
