#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/media/WindowStream.h"
#include "host/media/WindowStreamError.h"
#include "host/media/WindowStreamSource.h"
#include "support/common/ThreadGate.h"

namespace quillon::testing {

// A window stream the test plays the platform's side of: it records what the capture asks
// and delivers the frames and stop notices the test chooses, on the queue the capture gave.
// Scripted answers are set before the capture calls; counters may be read from any thread.
class FakeWindowStream final : public WindowStream {
public:
    FakeWindowStream(std::uint32_t window, Configuration configuration, std::weak_ptr<Output> delegate)
        : window(window), configuration(configuration), delegate(std::move(delegate)) {}

    // --- scripted ---------------------------------------------------------------------------
    std::optional<std::string> refuseOutput;  // addOutput throws with this description
    std::optional<std::string> refuseStart;   // startCapture throws
    std::optional<std::string> refuseStop;    // stopCapture throws (kind failed)
    // While either is set, start and stop run on the sample queue, in order, as the platform's
    // do, and a set gate holds its step there: a caller that stops waiting leaves the step to end
    // by itself.
    std::shared_ptr<testsupport::ThreadGate> holdStart;
    std::shared_ptr<testsupport::ThreadGate> holdStop;

    // --- recorded ---------------------------------------------------------------------------
    const std::uint32_t window;
    const Configuration configuration;
    const std::weak_ptr<Output> delegate;
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> frameRequests{0};
    std::atomic<bool> running{false};  // a start has taken effect and no stop after it yet

    // --- the platform's side ------------------------------------------------------------------
    // Runs output->didOutputFrame(frame) on the sample queue and waits (bounded) for it; false
    // when there is no output yet or the bound passed.
    bool deliver(const VideoFrame& frame, std::chrono::milliseconds bound = std::chrono::seconds(10));

    // The stream stops by itself: the delegate hears it on the calling thread, and a later
    // stopCapture answers "already stopped".
    void stopByItself(const std::string& description);

    // --- WindowStream -------------------------------------------------------------------------
    void addOutput(std::shared_ptr<Output> output, runtime::Executor sampleQueue) override;
    runtime::Awaitable<void> startCapture() override;
    runtime::Awaitable<void> stopCapture() override;
    void requestFrame() override { ++frameRequests; }

    bool hasOutput() const;

private:
    // On the sample queue, past `gate` when there is one: the stream runs (or no longer does)
    // as `runs` says. Waits for that.
    runtime::Awaitable<void> onQueue(std::shared_ptr<testsupport::ThreadGate> gate, bool runs);

    mutable std::mutex mutex_;
    std::shared_ptr<Output> output_;
    std::optional<runtime::Executor> queue_;
    std::atomic<bool> stoppedByItself_{false};
};

// Makes FakeWindowStreams and keeps a pointer to each; the capture owns them.
class FakeWindowStreamSource final : public WindowStreamSource {
public:
    std::unique_ptr<WindowStream> makeStream(std::uint32_t window, WindowStream::Configuration configuration,
                                             std::weak_ptr<WindowStream::Output> delegate) override {
        auto stream = std::make_unique<FakeWindowStream>(window, configuration, std::move(delegate));
        made.push_back(stream.get());
        return stream;
    }

    FakeWindowStream& last() { return *made.back(); }

    std::vector<FakeWindowStream*> made;
};

}  // namespace quillon::testing
