#include "host/session/TransportSession.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "host/core/HostFailure.h"
#include "host/session/HelperLauncher.h"
#include "host/session/HelperProcess.h"
#include "host/session/WireJSON.h"
#include "runtime/BlockingPool.h"
#include "runtime/Log.h"
#include "runtime/PollUntil.h"
#include "runtime/Text.h"

namespace quillon {

namespace {

constexpr std::string_view kStopLine = "{\"type\":\"stop\"}\n";

// Mirrors the JSON writer's validity test: every number finite, nothing JSON cannot spell.
bool representable(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object:
            for (const auto& item : value.items()) {
                if (!representable(item.value())) return false;
            }
            return true;
        case nlohmann::json::value_t::array:
            for (const auto& item : value) {
                if (!representable(item)) return false;
            }
            return true;
        case nlohmann::json::value_t::number_float: return std::isfinite(value.get<double>());
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded: return false;
        default: return true;
    }
}

HostFailure stopFailed(std::string detail) { return HostFailure("TRANSPORT_STOP_FAILED", std::move(detail)); }

}  // namespace

// The writes run one at a time, in order, on the blocking pool. A serial queue of its own
// rather than an asio strand: a session can outlive the pool (its read thread lets go of it
// last), and a strand must not be destroyed after the pool it was made on.
struct TransportSession::WriteState {
    explicit WriteState(asio::thread_pool::executor_type pool) : pool(pool) {}

    static void run(const std::shared_ptr<WriteState>& state, std::function<void()> job) {
        {
            std::lock_guard guard(state->lock);
            state->jobs.push_back(std::move(job));
            if (state->draining) return;
            state->draining = true;
        }
        asio::post(state->pool, [state] { drain(state); });
    }

    asio::thread_pool::executor_type pool;
    // Touched only by the queue's jobs.
    std::unique_ptr<PipeWriter> input;
    bool terminated = false;
    bool stopRequested = false;

private:
    static void drain(const std::shared_ptr<WriteState>& state) {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard guard(state->lock);
                if (state->jobs.empty()) {
                    state->draining = false;
                    return;
                }
                job = std::move(state->jobs.front());
                state->jobs.pop_front();
            }
            job();
        }
    }

    std::mutex lock;
    std::deque<std::function<void()>> jobs;
    bool draining = false;
};

struct TransportSession::DeliveryWindow {
    explicit DeliveryWindow(std::size_t limit) : limit(std::max<std::size_t>(limit, 1)) {}

    const std::size_t limit;
    mutable std::mutex lock;
    std::condition_variable released;
    std::size_t inFlight = 0;

    // A slot for one event. The read loop waits for one to free (`wait`); the link's own
    // reports come from threads that must never block on the main executor and take one
    // beyond the limit.
    static DeliveryHold take(const std::shared_ptr<DeliveryWindow>& window, bool wait) {
        {
            std::unique_lock guard(window->lock);
            if (wait) window->released.wait(guard, [&] { return window->inFlight < window->limit; });
            ++window->inFlight;
        }
        return DeliveryHold(window.get(), [window](const void*) {
            {
                std::lock_guard guard(window->lock);
                --window->inFlight;
            }
            window->released.notify_one();
        });
    }
};

struct TransportSession::StopReceipt {
    std::mutex lock;
    bool finished = false;
    std::error_code failure;

    std::optional<std::error_code> read() {
        std::lock_guard guard(lock);
        if (!finished) return std::nullopt;
        return failure;
    }
};

TransportSession::TransportSession(runtime::Executor mainExecutor, runtime::BlockingPool& blocking, Options options)
    : main_(std::move(mainExecutor)),
      options_(std::move(options)),
      write_(std::make_shared<WriteState>(blocking.executor())),
      window_(std::make_shared<DeliveryWindow>(options_.maxEventsInFlight)) {}

TransportSession::~TransportSession() = default;

std::shared_ptr<TransportSession> TransportSession::create(runtime::Executor mainExecutor,
                                                           runtime::BlockingPool& blocking, HelperLauncher& launcher,
                                                           std::filesystem::path executable) {
    return create(std::move(mainExecutor), blocking, launcher, std::move(executable), Options{});
}

std::shared_ptr<TransportSession> TransportSession::create(runtime::Executor mainExecutor,
                                                           runtime::BlockingPool& blocking, HelperLauncher& launcher,
                                                           std::filesystem::path executable, Options options) {
    std::shared_ptr<TransportSession> self(new TransportSession(std::move(mainExecutor), blocking, std::move(options)));
    if (!launcher.isExecutableFile(executable)) {
        throw HostFailure("TRANSPORT_MISSING", "通信実行ファイルが見つかりません。Macホストを入れ直してください。");
    }
    self->process_ = launcher.prepare(executable, std::vector<std::string>{"host"});

    // A non-blocking write into a full pipe ends the session, so the input pipe is asked for
    // room for bursts of host lines. The kernel may grant less (the 64 KiB default); the
    // contract is the same, there is only less slack.
    HelperProcess::Pipes pipes;
    try {
        pipes = self->process_->createPipes(kInputPipeCapacity);
    } catch (const std::system_error&) {
        throw HostFailure("TRANSPORT_PIPE_FAILED", "通信部品への送信口を非停止で準備できませんでした。");
    }

    self->write_->input = std::move(pipes.input);
    self->output_ = std::move(pipes.output);
    self->errorOutput_ = std::move(pipes.errorOutput);

    std::weak_ptr<TransportSession> weak = self;
    self->process_->setTerminationHandler([weak](int status) {
        if (auto session = weak.lock()) session->helperEnded(status);
    });
    return self;
}

bool TransportSession::isRunning() const { return process_->isRunning(); }

std::size_t TransportSession::eventsInFlight() const {
    std::lock_guard guard(window_->lock);
    return window_->inFlight;
}

void TransportSession::start(std::string server, std::string signalHeader, std::vector<std::string> stunURLs,
                             std::optional<std::int64_t> inputRecoveryVersion) {
    if (started_) throw std::logic_error("TransportSession::start called twice");
    started_ = true;
    process_->launch();  // a launch error leaves everything inert

    std::thread(&TransportSession::readLoop, shared_from_this(), std::move(output_)).detach();
    std::thread(&TransportSession::drainErrorOutput, std::move(errorOutput_)).detach();

    nlohmann::json line{
        {"type", "start"},
        {"version", 2},
        {"server", std::move(server)},
        {"signalHeader", std::move(signalHeader)},
        {"stunUrls", std::move(stunURLs)},
    };
    if (inputRecoveryVersion) line["inputRecoveryVersion"] = *inputRecoveryVersion;
    send(line);
}

void TransportSession::send(const nlohmann::json& line) {
    if (!line.is_object() || !representable(line)) {
        throw HostFailure("INVALID_MESSAGE", "通信メッセージを作成できませんでした。");
    }
    // nlohmann::json keeps object keys sorted, so a compact dump is the wire form.
    std::string text = line.dump();
    text.push_back('\n');
    WriteState::run(
        write_, [self = shared_from_this(), text = std::move(text)]() mutable { self->writeLine(std::move(text)); });
}

void TransportSession::writeLine(std::string line) {
    auto& w = *write_;
    if (w.terminated || w.stopRequested || !w.input) return;
    if (auto error = w.input->writeAll(line)) {
        notify("TRANSPORT_WRITE_FAILED", "通信部品へ送れませんでした。");
        w.stopRequested = true;
        w.input.reset();
    }
}

void TransportSession::deliverEvent(nlohmann::json event, DeliveryHold slot) {
    // The slot is released once the handler has run (or unrun, when the executor is destroyed).
    asio::post(main_, [self = shared_from_this(), event = std::move(event), slot = std::move(slot)]() mutable {
        auto handler = self->onEvent;  // the handler may clear or replace itself
        if (handler) handler(event);
        slot.reset();
    });
}

void TransportSession::notify(std::string_view code, std::string_view message) {
    deliverEvent(nlohmann::json{{"type", "error"}, {"code", code}, {"message", message}},
                 DeliveryWindow::take(window_, false));
}

void TransportSession::closeInputAfterInvalidOutput() {
    WriteState::run(write_, [self = shared_from_this()] {
        self->write_->stopRequested = true;
        self->write_->input.reset();
    });
}

void TransportSession::readLoop(std::shared_ptr<TransportSession> self, std::unique_ptr<PipeReader> output) {
    std::string pending;
    bool invalidOutput = false;
    std::vector<char> chunk(kMaxLineBytes);

    auto invalidate = [&](std::string_view code, std::string_view message) {
        invalidOutput = true;
        pending.clear();  // complete lines still waiting are dropped undelivered
        self->notify(code, message);
        self->closeInputAfterInvalidOutput();
    };

    for (;;) {
        const std::size_t count = output->readSome(chunk);
        if (count == 0) break;  // end of stream; a read error ends the stream as well
        if (invalidOutput) continue;

        // Only the new bytes can hold a line feed that has not been seen yet.
        std::size_t scanFrom = pending.size();
        pending.append(chunk.data(), count);
        std::size_t lineStart = 0;
        for (;;) {
            const std::size_t feed = pending.find('\n', scanFrom);
            if (feed == std::string::npos) break;
            const std::string_view line(pending.data() + lineStart, feed - lineStart);
            lineStart = scanFrom = feed + 1;
            std::optional<nlohmann::json> event;
            try {
                event = WireJSON::decode(line);
            } catch (...) {
                // The decoder's reason is not passed on: the helper broke the protocol.
            }
            if (!event) {
                invalidate("TRANSPORT_RESPONSE_INVALID", "通信部品の応答が不正です。");
                break;
            }
            self->deliverEvent(std::move(*event), DeliveryWindow::take(self->window_, true));
        }
        if (invalidOutput) continue;
        pending.erase(0, lineStart);
        if (pending.size() > kMaxLineBytes) {
            invalidate("TRANSPORT_FRAME_TOO_LARGE", "通信部品の応答が長すぎます。");
        }
    }
    if (!pending.empty()) {
        self->notify("TRANSPORT_RESPONSE_INVALID", "通信部品の応答が途中で切れました。");
    }
    output.reset();
    self->readerFinished();
}

void TransportSession::drainErrorOutput(std::unique_ptr<PipeReader> errorOutput) {
    std::string tail;
    bool cut = false;
    std::vector<char> chunk(16384);
    for (;;) {
        const std::size_t count = errorOutput->readSome(chunk);
        if (count == 0) break;
        tail.append(chunk.data(), count);
        // Only the last bytes are kept; trim in batches so a chatty helper costs little.
        if (tail.size() > 4 * kErrorTailBytes) {
            tail.erase(0, tail.size() - kErrorTailBytes);
            cut = true;
        }
    }
    errorOutput.reset();
    if (tail.size() > kErrorTailBytes) {
        tail.erase(0, tail.size() - kErrorTailBytes);
        cut = true;
    }
    const std::string text =
        cut ? runtime::text::replaceInvalidUtf8Tail(tail) : runtime::text::replaceInvalidUtf8(tail);
    if (!text.empty()) runtime::log::get("Transport")->error("stderr: {}", text);
}

void TransportSession::helperEnded(int status) {
    WriteState::run(write_, [self = shared_from_this()] { self->write_->terminated = true; });
    std::unique_lock lock(exitMutex_);
    exitStatus_ = status;
    deliverExitIfReady(std::move(lock));
}

void TransportSession::readerFinished() {
    std::unique_lock lock(exitMutex_);
    readerDone_ = true;
    deliverExitIfReady(std::move(lock));
}

void TransportSession::deliverExitIfReady(std::unique_lock<std::mutex> lock) {
    // The exit comes after every event: it waits for the read loop to reach the end of the
    // helper's output as well as for the helper to end.
    if (!readerDone_ || !exitStatus_ || exitDelivered_) return;
    exitDelivered_ = true;
    const std::int32_t status = *exitStatus_;
    lock.unlock();
    asio::post(main_, [self = shared_from_this(), status] {
        auto handler = self->onExit;
        if (handler) handler(status);
    });
}

void TransportSession::runStopWork(const std::shared_ptr<StopReceipt>& receipt) {
    auto& w = *write_;
    w.stopRequested = true;
    std::error_code failure;
    if (w.input) {
        if (!w.terminated) {
            failure = w.input->writeAll(kStopLine);
        }
        // A failed write is what gets reported; the pipe is released all the same so it
        // cannot leak for the rest of the host's life.
        if (!failure) failure = w.input->close();
        w.input.reset();
    }
    std::lock_guard guard(receipt->lock);
    receipt->failure = failure;
    receipt->finished = true;
}

runtime::Awaitable<void> TransportSession::forceStop() {
    auto self = shared_from_this();
    if (process_->isRunning()) process_->terminate();
    std::function<bool()> ended = [this] { return !process_->isRunning(); };
    if (co_await poll(ended, options_.terminateBound)) co_return;
    throw stopFailed("通信部品を終了できませんでした。");
}

runtime::Awaitable<bool> TransportSession::poll(std::function<bool()> condition, std::chrono::nanoseconds bound) {
    return runtime::pollUntil(std::move(condition), bound, options_.pollInterval, options_.now, options_.sleep);
}

runtime::Awaitable<void> TransportSession::stopAndWait() {
    auto self = shared_from_this();
    if (!process_->isRunning()) co_return;

    auto receipt = std::make_shared<StopReceipt>();
    WriteState::run(write_, [self, receipt] { self->runStopWork(receipt); });

    std::optional<std::error_code> outcome;
    std::function<bool()> written = [&outcome, receipt] {
        outcome = receipt->read();
        return outcome.has_value();
    };
    if (!co_await poll(written, options_.stopLineBound)) {
        co_await forceStop();
        throw stopFailed("通信部品への終了命令が時間内に進みませんでした。");
    }
    const std::error_code failure = *outcome;
    // A helper that already closed its input has had its stop in effect: a broken pipe
    // counts as delivered.
    const bool brokenPipe = failure == std::errc::broken_pipe;
    if (failure && !brokenPipe) {
        co_await forceStop();
        throw stopFailed("通信部品へ終了命令を送れませんでした: " + failure.message());
    }

    std::function<bool()> ended = [this] { return !process_->isRunning(); };
    if (co_await poll(ended, options_.exitBound)) co_return;
    co_await forceStop();
    if (brokenPipe) throw stopFailed("通信部品へ終了命令を送れませんでした: " + failure.message());
    throw stopFailed("通信部品が通常終了しませんでした。終了要求を送りました。");
}

}  // namespace quillon
