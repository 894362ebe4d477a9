#pragma once

#include <optional>
#include <thread>

#include "runtime/Asio.h"

namespace runtime {

// One io_context run by one background thread: the owner of sockets and timers. Work posted
// to it runs in order on that thread; coroutines spawned elsewhere keep their own executor.
class IoThread {
public:
    IoThread();
    ~IoThread();
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    asio::io_context& context() { return context_; }
    Executor executor() { return context_.get_executor(); }

    // Lets queued work finish, then joins the thread. Called by the destructor too.
    void stop();

    // Stops, then destroys the handlers still queued, as the destructor would first do. What
    // such a handler owns can be tied to another context; an owner of several contexts drops
    // the queues of all of them before it destroys any.
    void dropQueued();

private:
    // asio keeps the dropping of queued handlers to itself and its subclasses.
    class Context : public asio::io_context {
    public:
        using asio::io_context::io_context;
        using asio::execution_context::shutdown;
    };

    Context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::thread thread_;
};

}  // namespace runtime
