#include "platform/x11/X11WindowStream.h"

#include <atomic>
#include <mutex>
#include <optional>

#include <xcb/damage.h>

#include "host/media/WindowStreamError.h"
#include "platform/x11/X11WindowPixmap.h"
#include "platform/x11/X11WindowStreamPacer.h"
#include "runtime/Log.h"
#include "runtime/OneShot.h"

namespace quillon::platform {

using quillon::WindowStreamError;

struct X11WindowStream::State : std::enable_shared_from_this<State> {
    enum class Phase { created, running, stoppedByItself, stopped };

    State(std::shared_ptr<XcbConnection> connection, xcb_window_t window, Configuration configuration,
          std::weak_ptr<Output> delegate)
        : connection(std::move(connection)),
          window(window),
          delegate(std::move(delegate)),
          pacer(std::chrono::nanoseconds(std::chrono::seconds(1)) / std::max<std::int64_t>(configuration.fps, 1)) {
        if (const auto* damageExtension = this->connection->extension(xcb_damage_id)) {
            damageEvent = damageExtension->first_event;
        }
    }

    const std::shared_ptr<XcbConnection> connection;
    const xcb_window_t window;
    const std::weak_ptr<Output> delegate;
    std::uint8_t damageEvent = 0;
    std::atomic<Phase> phase{Phase::created};
    std::atomic<xcb_damage_damage_t> damage{0};

    // Guards what a picture uses, so the owner's thread never frees it under the queue's feet.
    std::mutex mutex;
    std::shared_ptr<Output> output;
    std::optional<runtime::Executor> queue;
    std::unique_ptr<X11WindowPixmap> pixmap;
    XcbConnection::Subscription events;
    XcbConnection::WindowEvents structure;

    // Touched only on the queue.
    bool dirty = false;
    bool timerArmed = false;
    std::weak_ptr<asio::steady_timer> timer;
    X11WindowStreamPacer pacer;

    template <class F>
    void post(F work) {
        asio::post(*queue, [self = shared_from_this(), work = std::move(work)]() mutable { work(*self); });
    }

    void start() {
        std::lock_guard lock(mutex);
        if (phase != Phase::created)
            throw WindowStreamError(WindowStreamError::Kind::failed, "開始済みの画面取得です。");
        // Subscribed before anything is selected, so the window's end cannot slip through.
        events = connection->subscribe([weak = weak_from_this()](const xcb_generic_event_t& event) {
            if (auto self = weak.lock()) self->onEvent(event);
        });
        structure = connection->selectWindowEvents(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        try {
            pixmap = std::make_unique<X11WindowPixmap>(connection, window);
        } catch (const std::exception&) {
            structure.reset();
            events.reset();
            throw WindowStreamError(WindowStreamError::Kind::failed, "ウィンドウが見つかりません。");
        }
        damage = pixmap->damage();
        phase = Phase::running;
        changed();  // the first picture at once
    }

    void stop() {
        Phase expected = Phase::running;
        const bool wasRunning = phase.compare_exchange_strong(expected, Phase::stopped);
        release();
        if (!wasRunning && expected == Phase::stoppedByItself) {
            throw WindowStreamError(WindowStreamError::Kind::alreadyStopped, "画面取得はすでに停止しています。");
        }
        phase = Phase::stopped;
    }

    void release() {
        if (auto pending = timer.lock()) pending->cancel();
        std::lock_guard lock(mutex);
        pixmap.reset();
        structure.reset();
        events.reset();
    }

    // On the connection's event thread: only flags and posts, never the mutex.
    void onEvent(const xcb_generic_event_t& event) {
        if (phase != Phase::running) return;
        const auto type = event.response_type & 0x7F;
        if (damageEvent != 0 && type == damageEvent + XCB_DAMAGE_NOTIFY) {
            const auto& notify = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
            if (notify.damage == damage) post([](State& s) { s.changed(); });
            return;
        }
        switch (type) {
            case XCB_DESTROY_NOTIFY:
                if (reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window == window) {
                    stopByItself("ウィンドウが閉じられました。");
                }
                break;
            case XCB_UNMAP_NOTIFY:
                if (reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window == window) {
                    post([](State& s) { s.invalidate(false); });
                }
                break;
            case XCB_MAP_NOTIFY:
                if (reinterpret_cast<const xcb_map_notify_event_t&>(event).window == window) {
                    post([](State& s) { s.invalidate(true); });
                }
                break;
            case XCB_CONFIGURE_NOTIFY: {
                // Window managers tell a client of every move too; only a new size matters.
                const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
                if (configure.window == window) {
                    post([width = configure.width, height = configure.height](State& s) { s.resized(width, height); });
                }
                break;
            }
            default: break;
        }
    }

    void stopByItself(const std::string& description) {
        Phase expected = Phase::running;
        if (!phase.compare_exchange_strong(expected, Phase::stoppedByItself)) return;
        post([](State& s) { s.release(); });
        if (auto target = delegate.lock()) target->didStop(description);
    }

    // --- the queue ---------------------------------------------------------------------------

    void invalidate(bool showAgain) {
        {
            std::lock_guard lock(mutex);
            if (pixmap) pixmap->invalidate();
        }
        if (showAgain) changed();
    }

    void resized(std::uint16_t width, std::uint16_t height) {
        {
            std::lock_guard lock(mutex);
            if (!pixmap || pixmap->hasSize(width, height)) return;
            pixmap->invalidate();
        }
        changed();
    }

    void changed() {
        dirty = true;
        schedule();
    }

    void schedule() {
        if (timerArmed || phase != Phase::running) return;
        const auto due = pacer.due(std::chrono::steady_clock::now());
        auto pending = std::make_shared<asio::steady_timer>(*queue, due);
        timer = pending;
        timerArmed = true;
        pending->async_wait([self = shared_from_this(), pending, due](boost::system::error_code ec) {
            self->timerArmed = false;
            if (!ec) self->grab(due);
        });
    }

    void grab(std::chrono::steady_clock::time_point due) {
        if (!dirty || phase != Phase::running) return;
        dirty = false;
        const auto taken = pacer.take(due, std::chrono::steady_clock::now());
        std::string failure;
        {
            std::lock_guard lock(mutex);
            if (!pixmap || !output) return;
            quillon::VideoFrame frame;
            try {
                const auto grabbed = pixmap->grab(taken.time_since_epoch(), frame);
                if (grabbed == X11WindowPixmap::Grab::frame) {
                    output->didOutputFrame(frame);
                } else if (grabbed == X11WindowPixmap::Grab::unsupported) {
                    failure = "この窓の画素形式には対応していません。";
                }
            } catch (const std::exception& e) {
                failure = std::string("窓の画像を読み取れませんでした: ") + e.what();
            }
        }
        if (!failure.empty()) stopByItself(failure);
    }
};

X11WindowStream::X11WindowStream(std::shared_ptr<XcbConnection> connection, xcb_window_t window,
                                 Configuration configuration, std::weak_ptr<Output> delegate)
    : state_(std::make_shared<State>(std::move(connection), window, configuration, std::move(delegate))) {}

X11WindowStream::~X11WindowStream() {
    // Work still queued finds the stream stopped; the X resources go now.
    state_->phase = State::Phase::stopped;
    std::lock_guard lock(state_->mutex);
    state_->pixmap.reset();
    state_->structure.reset();
    state_->events.reset();
}

void X11WindowStream::addOutput(std::shared_ptr<Output> output, runtime::Executor sampleQueue) {
    std::lock_guard lock(state_->mutex);
    if (state_->output) throw WindowStreamError(WindowStreamError::Kind::failed, "出力はすでに登録されています。");
    state_->output = std::move(output);
    state_->queue = std::move(sampleQueue);
}

runtime::Awaitable<void> X11WindowStream::startCapture() {
    bool hasQueue = false;
    {
        std::lock_guard lock(state_->mutex);
        hasQueue = state_->queue.has_value();
    }
    if (!hasQueue) throw WindowStreamError(WindowStreamError::Kind::failed, "出力が登録されていません。");
    runtime::OneShot<void> started;
    state_->post([started](State& s) {
        try {
            s.start();
            started.resume();
        } catch (...) {
            started.fail(std::current_exception());
        }
    });
    co_await started.wait();
}

runtime::Awaitable<void> X11WindowStream::stopCapture() {
    bool hasQueue = false;
    {
        std::lock_guard lock(state_->mutex);
        hasQueue = state_->queue.has_value();
    }
    if (!hasQueue) co_return;  // never started
    runtime::OneShot<void> stopped;
    state_->post([stopped](State& s) {
        try {
            s.stop();
            stopped.resume();
        } catch (...) {
            stopped.fail(std::current_exception());
        }
    });
    co_await stopped.wait();
}

void X11WindowStream::requestFrame() {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->queue) return;
    }
    state_->post([](State& s) { s.changed(); });
}

}  // namespace quillon::platform
