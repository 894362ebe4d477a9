#pragma once

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include "runtime/Asio.h"

namespace quillon::platform {

// The execution context behind QtExecutor. Asio services that need one (timers) hang off it;
// their completions come back through the executor to the Qt event loop.
class QtExecutionContext : public asio::execution_context {
public:
    // Where executors post their work. Executors share it with the context, so a thread that
    // posts after the context is gone (a detached reader finishing late) finds the door shut
    // and its work is dropped, instead of reaching into a freed context.
    class Door {
    public:
        explicit Door(QObject* receiver) : receiver_(receiver) {}

        // Queues `work` on the receiver's event loop; once shut, drops it.
        template <class F>
        void post(F&& work) {
            std::lock_guard lock(mutex_);
            if (receiver_) QMetaObject::invokeMethod(receiver_, std::forward<F>(work), Qt::QueuedConnection);
        }

        bool onReceiverThread() {
            std::lock_guard lock(mutex_);
            return receiver_ && QThread::currentThread() == receiver_->thread();
        }

        void shut() {
            std::lock_guard lock(mutex_);
            receiver_ = nullptr;
        }

    private:
        std::mutex mutex_;
        QPointer<QObject> receiver_;  // Qt may delete the receiver first; QPointer then reads null
    };

    // `receiver` lives on the thread whose event loop runs the work (the main thread).
    explicit QtExecutionContext(QObject* receiver);
    ~QtExecutionContext();

    const std::shared_ptr<Door>& door() const noexcept { return door_; }

private:
    std::shared_ptr<Door> door_;
};

// An Asio executor that runs work on the Qt event loop of the receiver's thread, so coroutines
// spawned on it resume on the main thread, between Qt's own events.
template <class Blocking = asio::execution::blocking_t::possibly_t>
class BasicQtExecutor {
public:
    explicit BasicQtExecutor(QtExecutionContext& context) noexcept : context_(&context), door_(context.door()) {}

    QtExecutionContext& query(asio::execution::context_t) const noexcept { return *context_; }

    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept { return Blocking(); }

    BasicQtExecutor<asio::execution::blocking_t::never_t> require(asio::execution::blocking_t::never_t) const noexcept {
        return BasicQtExecutor<asio::execution::blocking_t::never_t>(context_, door_);
    }

    BasicQtExecutor<asio::execution::blocking_t::possibly_t> require(
        asio::execution::blocking_t::possibly_t) const noexcept {
        return BasicQtExecutor<asio::execution::blocking_t::possibly_t>(context_, door_);
    }

    // Work that comes once the context is gone is dropped: nothing can run it any more.
    template <class F>
    void execute(F&& f) const {
        if constexpr (std::is_same_v<Blocking, asio::execution::blocking_t::possibly_t>) {
            if (door_->onReceiverThread()) {
                std::forward<F>(f)();
                return;
            }
        }
        // Qt copies functors; Asio's handlers are move-only, so they travel behind a pointer.
        auto work = std::make_shared<std::decay_t<F>>(std::forward<F>(f));
        door_->post([work] { (*work)(); });
    }

    bool runningInThisThread() const noexcept { return door_->onReceiverThread(); }

    friend bool operator==(const BasicQtExecutor& a, const BasicQtExecutor& b) noexcept {
        return a.context_ == b.context_;
    }
    friend bool operator!=(const BasicQtExecutor& a, const BasicQtExecutor& b) noexcept { return !(a == b); }

private:
    template <class>
    friend class BasicQtExecutor;
    // A copy for another blocking property never touches the context, which may be gone.
    BasicQtExecutor(QtExecutionContext* context, std::shared_ptr<QtExecutionContext::Door> door) noexcept
        : context_(context), door_(std::move(door)) {}

    QtExecutionContext* context_;  // only for the context query, made on the main thread
    std::shared_ptr<QtExecutionContext::Door> door_;
};

using QtExecutor = BasicQtExecutor<>;

}  // namespace quillon::platform
