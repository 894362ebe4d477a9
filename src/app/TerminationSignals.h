#pragma once

#include <functional>

class QSocketNotifier;

namespace quillon::app {

// SIGTERM, SIGINT and SIGHUP as a call on the main thread, so that a session manager or a
// terminal ends the host through the same stop as the menu's quit. The handler only writes a
// byte to a pipe; the Qt event loop reads it and calls `onSignal`.
//
// One instance per process, made on the main thread after the QApplication.
class TerminationSignals {
public:
    explicit TerminationSignals(std::function<void()> onSignal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    std::function<void()> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quillon::app
