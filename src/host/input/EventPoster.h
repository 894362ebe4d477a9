#pragma once

#include <optional>

#include "host/core/DisplayPoint.h"
#include "host/input/InputEvent.h"

namespace quillon {

// The input stream of the desktop: whether the host may post into it, posting, and where the
// pointer is. The X11 layer posts through XTest.
//
// Called on the main thread; no call may block for long.
class EventPoster {
public:
    virtual ~EventPoster() = default;

    // The host may read other applications' interface and post input.
    virtual bool trusted() = 0;

    // Posts one event without waiting for its delivery. False when the event could not be
    // created; then nothing was posted.
    virtual bool post(InputEvent event) = 0;

    // Where the pointer is now; none when that cannot be read.
    virtual std::optional<DisplayPoint> cursorLocation() = 0;
};

}  // namespace quillon
