#pragma once

#include <memory>

#include <xcb/xcb.h>

#include "host/media/WindowStream.h"
#include "platform/x11/XcbConnection.h"

namespace quillon::platform {

// One window's pictures on X11 (see X11WindowPixmap), paced on the capture's serial queue: a
// picture is taken when the window's content changed (XDamage) or a picture was asked for,
// at most one per frame interval, on the slots X11WindowStreamPacer keeps. A window that is unmapped (for
// instance minimised) gives no pictures until it is shown again; a resized window is followed
// at its new size. Only the window's destruction stops the stream by itself.
//
// Threading: addOutput, startCapture and stopCapture from the owner's thread; requestFrame
// from any thread. Pictures are taken and handed to the output on the sample queue; the
// destruction notice comes from the connection's event thread.
class X11WindowStream final : public quillon::WindowStream {
public:
    X11WindowStream(std::shared_ptr<XcbConnection> connection, xcb_window_t window, Configuration configuration,
                    std::weak_ptr<Output> delegate);
    ~X11WindowStream() override;

    void addOutput(std::shared_ptr<Output> output, runtime::Executor sampleQueue) override;
    runtime::Awaitable<void> startCapture() override;
    runtime::Awaitable<void> stopCapture() override;
    void requestFrame() override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quillon::platform
