#pragma once

#include <memory>

#include "host/media/WindowStreamSource.h"
#include "platform/x11/XcbConnection.h"

namespace quillon::platform {

// The window capture's streams on X11. Needs XComposite 0.2 (a window's own pixmap), XDamage
// 1.1 and MIT-SHM on the server.
class X11WindowStreamSource final : public quillon::WindowStreamSource {
public:
    // Announces the extension versions this layer speaks (the server requires it before their
    // first use on a connection). Throws X11Error when one is missing.
    explicit X11WindowStreamSource(std::shared_ptr<XcbConnection> connection);

    std::unique_ptr<quillon::WindowStream> makeStream(std::uint32_t window,
                                                      quillon::WindowStream::Configuration configuration,
                                                      std::weak_ptr<quillon::WindowStream::Output> delegate) override;

private:
    std::shared_ptr<XcbConnection> connection_;
};

}  // namespace quillon::platform
