#pragma once

#include <cstdint>
#include <functional>

#include "runtime/Asio.h"

namespace quillon {

class HostFailure;

// The session controller's handle on a running window capture. Created, given its failure
// hook, started once, asked for keyframes, and stopped (again after a failed stop), all on
// the main executor. The hook is called on whatever thread found the failure, and only while
// the capture is active; the owner moves to its own thread.
class HostVideoCapture {
public:
    using FailureHook = std::function<void(const HostFailure&)>;

    virtual ~HostVideoCapture() = default;

    virtual std::uint32_t ssrc() const = 0;  // the RTP synchronisation source of the stream
    virtual std::int64_t width() const = 0;  // the encoded picture size in pixels
    virtual std::int64_t height() const = 0;

    virtual const FailureHook& onFailure() const = 0;
    virtual void setOnFailure(FailureHook hook) = 0;

    virtual runtime::Awaitable<void> start() = 0;
    virtual runtime::Awaitable<void> stop() = 0;
    virtual void requestKeyframe() = 0;
};

}  // namespace quillon
