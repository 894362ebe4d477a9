#include "host/media/WindowCapture.h"

#include <exception>
#include <utility>

#include "host/core/HostFailure.h"
#include "host/media/RTPSender.h"
#include "host/media/WindowStreamError.h"
#include "runtime/OneShot.h"

namespace quillon {

namespace {

constexpr std::uint8_t kVideoPayloadType = 96;

}  // namespace

WindowCapture::WindowCapture(std::uint32_t window, const DisplayRect& frame, const VideoProfile& profile,
                             std::int64_t port, std::uint32_t ssrc, Services services)
    : firstFrameWait_(services.firstFrameWait), videoQueue_(std::make_unique<runtime::IoThread>()) {
    const auto size = profile.size(frame);
    width_ = size.width;
    height_ = size.height;

    auto sender = std::make_unique<RTPSender>(*services.network, port, kVideoPayloadType, ssrc);
    ssrc_ = sender->ssrc();
    auto encoder = std::make_unique<VideoEncoder>(std::move(sender), width_, height_, profile.bitrate, profile.fps,
                                                  *services.codec);
    output_ = std::make_shared<CaptureOutput>(std::move(encoder));

    WindowStream::Configuration configuration;
    configuration.width = width_;
    configuration.height = height_;
    configuration.fps = profile.fps;
    stream_ = services.streams->makeStream(window, configuration, output_);
}

WindowCapture::~WindowCapture() {
    // The queue's thread first: work still queued (a keyframe request, a frame) never runs
    // against a stream that is going away. The stream is then released with nothing running.
    videoQueue_->stop();
    stream_.reset();
}

void WindowCapture::setOnFailure(FailureHook hook) {
    onFailure_ = hook;
    output_->setOnFailure(std::move(hook));
    // The encoder reports from the compression thread; its failures count only while the
    // capture is active, which the output decides. The output is held weakly: it owns the
    // encoder that holds this forwarder.
    std::weak_ptr<CaptureOutput> weak = output_;
    output_->encoder().setOnFailure([weak](const HostFailure& failure) {
        if (auto output = weak.lock()) output->report(failure);
    });
}

runtime::Awaitable<void> WindowCapture::start() {
    stream_->addOutput(output_, videoQueue_->executor());
    co_await stream_->startCapture();
    started_ = true;

    // The watchdog keeps the output alive until it has run.
    auto timer = std::make_shared<asio::steady_timer>(videoQueue_->executor(), firstFrameWait_);
    timer->async_wait([timer, output = output_](boost::system::error_code ec) {
        if (!ec) output->reportIfNoFrame();
    });
}

void WindowCapture::requestKeyframe() {
    // The flag is set on the queue before the stream is asked for a picture, so the picture
    // that answers the request is the one that becomes the keyframe.
    asio::post(videoQueue_->executor(), [output = output_, stream = stream_.get()] {
        output->encoder().setForceKeyframe(true);
        stream->requestFrame();
    });
}

runtime::Awaitable<void> WindowCapture::stop() {
    output_->deactivate();

    std::exception_ptr kept;
    if (started_) {
        try {
            co_await stream_->stopCapture();
            started_ = false;
        } catch (const WindowStreamError& error) {
            if (error.kind() == WindowStreamError::Kind::alreadyStopped) {
                started_ = false;
            } else {
                kept = std::current_exception();
            }
        } catch (...) {
            kept = std::current_exception();
        }
    }

    // After any frame being handled: pending frames go out, then the session is gone and
    // later frames are ignored.
    runtime::OneShot<void> flushed;
    asio::post(videoQueue_->executor(), [output = output_, flushed] {
        output->encoder().completeAndInvalidate();
        flushed.resume();
    });
    co_await flushed.wait();

    if (kept) std::rethrow_exception(kept);
}

}  // namespace quillon
