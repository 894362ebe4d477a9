#pragma once

#include <functional>

class QSocketNotifier;

namespace quillon::app {

// SIGTERM, SIGINT and SIGHUP as a call on the main thread, so that a session manager or a
// terminal ends the host through the same stop as the menu's quit. The handler only writes a
// byte to a pipe; the Qt event loop reads it and calls `onSignal`.
//
// One instance per process, made on the main thread after the QApplication.
//
// `pending()` says, from any thread and from the moment the signal arrives, that an end was
// asked for that the event loop has not read yet; it turns false once `onSignal` has returned,
// which must by then have made the end known by its own means.
class TerminationSignals {
public:
    explicit TerminationSignals(std::function<void()> onSignal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    static bool pending() noexcept;

private:
    std::function<void()> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quillon::app
