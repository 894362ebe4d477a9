#pragma once

#include <memory>

namespace quillon {

class HostVideoCapture;
class ProcessAudio;

// Media taken off the session controller to be stopped: a window capture, an application
// audio capture, or both. A record whose stop failed is kept and stopped again later.
struct MediaResources {
    std::shared_ptr<HostVideoCapture> capture;
    std::shared_ptr<ProcessAudio> audio;

    bool empty() const noexcept { return !capture && !audio; }
};

}  // namespace quillon
