#pragma once

#include <memory>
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
    // `receiver` lives on the thread whose event loop runs the work (the main thread).
    explicit QtExecutionContext(QObject* receiver);
    ~QtExecutionContext();

    QObject* receiver() const { return receiver_; }

private:
    QPointer<QObject> receiver_;
};

// An Asio executor that runs work on the Qt event loop of the receiver's thread, so coroutines
// spawned on it resume on the main thread, between Qt's own events.
template <class Blocking = asio::execution::blocking_t::possibly_t>
class BasicQtExecutor {
public:
    explicit BasicQtExecutor(QtExecutionContext& context) noexcept : context_(&context) {}

    QtExecutionContext& query(asio::execution::context_t) const noexcept { return *context_; }

    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept { return Blocking(); }

    BasicQtExecutor<asio::execution::blocking_t::never_t> require(asio::execution::blocking_t::never_t) const noexcept {
        return BasicQtExecutor<asio::execution::blocking_t::never_t>(*context_);
    }

    BasicQtExecutor<asio::execution::blocking_t::possibly_t> require(
        asio::execution::blocking_t::possibly_t) const noexcept {
        return BasicQtExecutor<asio::execution::blocking_t::possibly_t>(*context_);
    }

    template <class F>
    void execute(F&& f) const {
        QObject* receiver = context_->receiver();
        if (!receiver) return;  // the event loop is gone; nothing can run the work any more
        if constexpr (std::is_same_v<Blocking, asio::execution::blocking_t::possibly_t>) {
            if (QThread::currentThread() == receiver->thread()) {
                std::forward<F>(f)();
                return;
            }
        }
        // Qt copies functors; Asio's handlers are move-only, so they travel behind a pointer.
        auto work = std::make_shared<std::decay_t<F>>(std::forward<F>(f));
        QMetaObject::invokeMethod(
            receiver, [work] { (*work)(); }, Qt::QueuedConnection);
    }

    bool runningInThisThread() const noexcept {
        QObject* receiver = context_->receiver();
        return receiver && QThread::currentThread() == receiver->thread();
    }

    friend bool operator==(const BasicQtExecutor& a, const BasicQtExecutor& b) noexcept {
        return a.context_ == b.context_;
    }
    friend bool operator!=(const BasicQtExecutor& a, const BasicQtExecutor& b) noexcept { return !(a == b); }

private:
    template <class>
    friend class BasicQtExecutor;
    QtExecutionContext* context_;
};

using QtExecutor = BasicQtExecutor<>;

}  // namespace quillon::platform
