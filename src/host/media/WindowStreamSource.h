#pragma once

#include <cstdint>
#include <memory>

#include "host/media/WindowStream.h"

namespace quillon {

// The platform's capture system: makes one stream per window.
class WindowStreamSource {
public:
    virtual ~WindowStreamSource() = default;

    // `delegate` learns when the stream stops by itself; it is held weakly.
    virtual std::unique_ptr<WindowStream> makeStream(std::uint32_t window, WindowStream::Configuration configuration,
                                                     std::weak_ptr<WindowStream::Output> delegate) = 0;
};

}  // namespace quillon
