#pragma once

#include <memory>
#include <vector>

#include "host/media/ShareableWindow.h"
#include "host/media/WindowCatalog.h"
#include "platform/x11/X11ClientWindows.h"
#include "runtime/BlockingPool.h"

namespace quillon::platform {

// The window catalog's listing on an EWMH desktop: every window the window manager manages,
// front to back, with _NET_WM_PID and WM_CLASS as its application (the class names it and
// stands for the bundle identifier), its type and state as its layer, and minimised or hidden
// windows as not on screen.
class X11WindowListing {
public:
    // The failure's user text (a "Localizable" key): it shows in the permission guide and as a
    // listing failure's detail.
    static constexpr const char* noClientListText =
        "ウィンドウマネージャーが管理中のウィンドウの一覧（_NET_CLIENT_LIST_STACKING）を公開していません。";

    explicit X11WindowListing(std::shared_ptr<XcbConnection> connection);

    // The windows now; throws X11Error with the user's text of `noClientListText` when the
    // window manager publishes no client list.
    std::vector<quillon::ShareableWindow> list();

    // The catalog's listing operation: list() on `pool`, so the main thread never waits for the
    // X server. The listing and the pool must outlive the catalog.
    static quillon::WindowCatalog::Listing operation(std::shared_ptr<X11WindowListing> listing,
                                                     runtime::BlockingPool* pool);

private:
    X11ClientWindows windows_;
};

}  // namespace quillon::platform
