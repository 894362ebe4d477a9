#pragma once

#include <memory>

#include "runtime/Awaitable.h"

namespace quillon::app {

// The main executor of the process: the Qt event loop of the main thread, behind a receiver
// object and the execution context its executors point at. Made after the QApplication and
// before the threads that post to it (AppServices), and destroyed after them. A thread it does
// not own (a helper's reader) may still post after the end: that work is dropped.
class MainExecutor {
public:
    MainExecutor();
    // Drains what is still queued, then drops the context and the receiver.
    ~MainExecutor();
    MainExecutor(const MainExecutor&) = delete;
    MainExecutor& operator=(const MainExecutor&) = delete;

    runtime::Executor executor() const;

    // Runs the work queued for the main executor, and the work that queues in turn, without
    // entering the event loop; what is still queued after a bounded number of rounds is
    // dropped. For the end of the run, once nothing will start new work.
    void drain();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quillon::app
