#include "host/media/WindowCapture.h"

#include <exception>
#include <utility>

#include "host/core/HostFailure.h"
#include "host/media/RTPSender.h"
#include "host/media/WindowStreamError.h"
#include "runtime/Cancelled.h"
#include "runtime/Cleanup.h"
#include "runtime/OneShot.h"

namespace quillon {

namespace {

constexpr std::uint8_t kVideoPayloadType = 96;

}  // namespace

struct WindowCapture::Pipeline {
    std::unique_ptr<runtime::IoThread> videoQueue = std::make_unique<runtime::IoThread>();
    std::shared_ptr<CaptureOutput> output;
    std::unique_ptr<WindowStream> stream;
    // The stream may be running: set before its start is awaited. Main executor only.
    bool started = false;

    ~Pipeline() {
        // The queue's thread first: work still queued (a keyframe request, a frame) never runs
        // against a stream that is going away. The stream is then released with nothing running.
        videoQueue->stop();
        stream.reset();
    }
};

WindowCapture::WindowCapture(std::uint32_t window, const DisplayRect& frame, const VideoProfile& profile,
                             std::int64_t port, std::uint32_t ssrc, Services services)
    : firstFrameWait_(services.firstFrameWait),
      stopWait_(services.stopWait),
      pipeline_(std::make_shared<Pipeline>()) {
    const auto size = profile.size(frame);
    width_ = size.width;
    height_ = size.height;

    auto sender = std::make_unique<RTPSender>(*services.network, port, kVideoPayloadType, ssrc);
    ssrc_ = sender->ssrc();
    auto encoder = std::make_unique<VideoEncoder>(std::move(sender), width_, height_, profile.bitrate, profile.fps,
                                                  *services.codec);
    pipeline_->output = std::make_shared<CaptureOutput>(std::move(encoder));

    WindowStream::Configuration configuration;
    configuration.width = width_;
    configuration.height = height_;
    configuration.fps = profile.fps;
    pipeline_->stream = services.streams->makeStream(window, configuration, pipeline_->output);
}

WindowCapture::~WindowCapture() = default;

bool WindowCapture::started() const noexcept { return pipeline_->started; }

void WindowCapture::setOnFailure(FailureHook hook) {
    onFailure_ = hook;
    const auto& output = pipeline_->output;
    output->setOnFailure(std::move(hook));
    // The encoder reports from the compression thread; its failures count only while the
    // capture is active, which the output decides. The output is held weakly: it owns the
    // encoder that holds this forwarder.
    std::weak_ptr<CaptureOutput> weak = output;
    output->encoder().setOnFailure([weak](const HostFailure& failure) {
        if (auto held = weak.lock()) held->report(failure);
    });
}

runtime::Awaitable<void> WindowCapture::start() {
    auto pipeline = pipeline_;
    pipeline->stream->addOutput(pipeline->output, pipeline->videoQueue->executor());
    pipeline->started = true;
    std::exception_ptr failure;
    try {
        co_await pipeline->stream->startCapture();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Only a stream that refused its start is known not to run; one whose caller gave up
        // waiting may still be starting, and the stop that follows must stop it.
        if (!runtime::isCancellation(failure)) pipeline->started = false;
        std::rethrow_exception(failure);
    }

    // The watchdog keeps the output alive until it has run.
    auto timer = std::make_shared<asio::steady_timer>(pipeline->videoQueue->executor(), firstFrameWait_);
    timer->async_wait([timer, output = pipeline->output](boost::system::error_code ec) {
        if (!ec) output->reportIfNoFrame();
    });
}

void WindowCapture::requestKeyframe() {
    // The flag is set on the queue before the stream is asked for a picture, so the picture
    // that answers the request is the one that becomes the keyframe.
    asio::post(pipeline_->videoQueue->executor(), [output = pipeline_->output, stream = pipeline_->stream.get()] {
        output->encoder().setForceKeyframe(true);
        stream->requestFrame();
    });
}

runtime::Awaitable<void> WindowCapture::stop() {
    pipeline_->output->deactivate();
    auto executor = co_await asio::this_coro::executor;
    co_await runtime::cleanup(executor, stopAndFlush(pipeline_), stopWait_);
}

runtime::Awaitable<void> WindowCapture::stopAndFlush(std::shared_ptr<Pipeline> pipeline) {
    std::exception_ptr kept;
    if (pipeline->started) {
        try {
            co_await pipeline->stream->stopCapture();
            pipeline->started = false;
        } catch (const WindowStreamError& error) {
            if (error.kind() == WindowStreamError::Kind::alreadyStopped) {
                pipeline->started = false;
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
    asio::post(pipeline->videoQueue->executor(), [output = pipeline->output, flushed] {
        output->encoder().completeAndInvalidate();
        flushed.resume();
    });
    co_await flushed.wait();

    if (kept) std::rethrow_exception(kept);
}

}  // namespace quillon
