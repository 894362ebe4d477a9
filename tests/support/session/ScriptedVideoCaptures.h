#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/core/DisplayRect.h"
#include "host/core/HostFailure.h"
#include "host/media/DatagramNetwork.h"
#include "host/media/RTPSender.h"
#include "host/media/VideoProfile.h"
#include "host/session/MacHostControllerServices.h"
#include "runtime/OneShot.h"
#include "support/session/FakeVideoCapture.h"

namespace quillon::testing {

class ScriptedVideoCaptures;

// A window capture the controller made through the test's factory: what it was made for, its
// starts and stops, and a start that may wait for the test, fail, or send one H.264 unit as
// RTP to its port (what the helper's media port then receives from the host).
class ScriptedVideoCapture : public FakeVideoCapture {
public:
    ScriptedVideoCapture(std::uint32_t window, DisplayRect frame, VideoProfile profile, std::int64_t port,
                         std::uint32_t ssrc, ScriptedVideoCaptures* script)
        : FakeVideoCapture(ssrc, profile.size(frame).width, profile.size(frame).height),
          window(window),
          frame(frame),
          profile(std::move(profile)),
          port(port),
          script_(script) {}

    const std::uint32_t window;
    const DisplayRect frame;
    const VideoProfile profile;
    const std::int64_t port;
    int starts = 0;

    runtime::Awaitable<void> start() override;
    // Counted once it has ended; while the script holds stops it waits for the test first.
    runtime::Awaitable<void> stop() override;

    // The capture reports a failure of its own, as its queues would.
    void fail(const HostFailure& failure) const { onFailure()(failure); }

private:
    ScriptedVideoCaptures* script_;
};

// The controller's capture factory for tests, and every capture it made, in order.
class ScriptedVideoCaptures {
public:
    std::vector<std::shared_ptr<ScriptedVideoCapture>> made;
    // While set, a start waits until `release` is resumed.
    bool holdStarts = false;
    runtime::OneShot<void> release;
    int waitingStarts = 0;
    std::optional<HostFailure> startFailure;
    // While set, a stop (the old capture's flush, as the controller sees it) waits until
    // `releaseStops` is resumed; a stop whose wait is cut short is not counted.
    bool holdStops = false;
    runtime::OneShot<void> releaseStops;
    int waitingStops = 0;
    // Where a start sends its unit; nothing is sent without one.
    DatagramNetwork* network = nullptr;

    MacHostControllerServices::VideoCaptureFactory factory() {
        return [this](std::uint32_t window, const DisplayRect& frame, const VideoProfile& profile, std::int64_t port,
                      std::uint32_t ssrc) -> std::shared_ptr<HostVideoCapture> {
            auto capture = std::make_shared<ScriptedVideoCapture>(window, frame, profile, port, ssrc, this);
            made.push_back(capture);
            return capture;
        };
    }

    // The captures neither stopped nor failed to stop: the ones still running.
    std::size_t running() const {
        std::size_t count = 0;
        for (const auto& capture : made) {
            if (capture->starts > 0 && capture->stops == 0) ++count;
        }
        return count;
    }
};

inline runtime::Awaitable<void> ScriptedVideoCapture::start() {
    ++starts;
    if (script_->holdStarts) {
        ++script_->waitingStarts;
        auto gate = script_->release;
        co_await gate.wait();
        --script_->waitingStarts;
    }
    if (script_->startFailure) throw *script_->startFailure;
    if (script_->network) {
        RTPSender sender(*script_->network, port, 96, ssrc());
        // A tiny IDR slice; the helper only needs to see our stream arrive.
        const std::array<std::uint8_t, 4> unit{0x65, 0x88, 0x84, 0x00};
        sender.sendNAL(unit, 90000, true);
    }
}

inline runtime::Awaitable<void> ScriptedVideoCapture::stop() {
    if (script_->holdStops) {
        ++script_->waitingStops;
        auto gate = script_->releaseStops;
        co_await gate.wait();
        --script_->waitingStops;
    }
    co_await FakeVideoCapture::stop();
}

}  // namespace quillon::testing
