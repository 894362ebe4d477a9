#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/DisplayRect.h"
#include "host/session/TransportSession.h"
#include "runtime/Awaitable.h"
#include "runtime/Clock.h"

namespace runtime {
class BlockingPool;
}

namespace quillon {

class DatagramNetwork;
class HelperLauncher;
class HostVideoCapture;
class ProcessAudioNative;
struct VideoProfile;

// What the session controller is built on besides its components: the main executor, the
// platform seams through which it makes helper sessions and audio captures, and the clocks and
// bounds that tests shorten. The composition root fills it with the Linux layers. Every
// pointer must outlive the controller.
struct MacHostControllerServices {
    // The main executor, serial; the controller and everything it starts run on it.
    runtime::Executor mainExecutor;

    // Starts the transport helper processes, with their stop bounds.
    HelperLauncher* launcher = nullptr;
    TransportSession::Options transportOptions;

    // The STUN addresses of the application's connection file; read at every listen of a
    // controller that was given no list of its own. Throws when the file is missing or bad.
    std::function<std::vector<std::string>()> bundledStunURLs;

    // The sound server and the loopback network of the application audio captures, and the
    // executor of their encoding (on threads of its own, never the main executor).
    std::shared_ptr<ProcessAudioNative> audioNative;
    DatagramNetwork* network = nullptr;
    runtime::Executor audioEncodeExecutor;

    // Makes the capture of one listed window (its window number and listed frame) in
    // `profile`, sending RTP to the helper's video `port` under `ssrc`; not started yet.
    // Throws HostFailure.
    using VideoCaptureFactory = std::function<std::shared_ptr<HostVideoCapture>(
        std::uint32_t window, const DisplayRect& frame, const VideoProfile& profile, std::int64_t port,
        std::uint32_t ssrc)>;
    VideoCaptureFactory makeVideoCapture;

    // Draws video SSRC candidates; the system's random generator when empty. The controller
    // skips 0 and values used before in the listen.
    std::function<std::uint32_t()> drawSSRC;

    // Runs the blocking audio-permission probe off the main executor.
    runtime::BlockingPool* blocking = nullptr;

    // The wait before listening again (delays are whole seconds).
    runtime::Sleeper sleep;

    // The wall clock in milliseconds, against which a signing-clock correction is judged.
    runtime::WallNowMillis wallNow = runtime::wallNowMillis;

    // How long a stop or an exit clean-up waits for a cancelled recovery or viewer command to
    // end before it goes on without it, beyond the `releaseWait` of a release that the task may
    // be in: a release is not cut short by its caller's cancellation.
    std::chrono::nanoseconds cancelledTaskWait = std::chrono::seconds(5);

    // How long one release of media (the audio's and the capture's stops) may take before it
    // counts as failed and the media stay stranded. Longer than a window capture's own stop
    // bound, so that bound decides first.
    std::chrono::nanoseconds releaseWait = std::chrono::seconds(10);

    // The heartbeat of a connected viewer.
    std::chrono::nanoseconds heartbeatInterval = std::chrono::seconds(1);

    // How long a recovery generation waits for each of the helper's events: its registration,
    // then the new stream's video epoch. A helper that never sends them would otherwise keep
    // the viewer's input closed for ever; past this the generation fails as a failed
    // preparation does (the session ends and the host listens again).
    static constexpr std::chrono::seconds kRecoveryEventLimit{30};
    std::chrono::nanoseconds recoveryEventWait = kRecoveryEventLimit;

    // The longest the controller's stop can take under these bounds, each of its waits at its
    // limit one after another: the cancelled recovery and viewer command (each given a release
    // and then its own wait), an end-of-session clean-up still under way (its recovery, then its
    // release), the release of the media the stop takes off, the retry of media an earlier
    // release stranded (after a failed release the host stops listening, so one is left at
    // most), and the helper's stop (its stop line, its exit, and its end after SIGTERM, each
    // polled).
    std::chrono::nanoseconds longestStop() const {
        const auto cancelledTask = releaseWait + cancelledTaskWait;
        const auto helper = transportOptions.stopLineBound + transportOptions.exitBound +
                            transportOptions.terminateBound + 3 * transportOptions.pollInterval;
        return 2 * cancelledTask + (cancelledTask + releaseWait) + releaseWait + releaseWait + helper;
    }
};

}  // namespace quillon
