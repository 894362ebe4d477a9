/*
 * One background thread runs the context, kept from returning by the work guard until stop
 * releases it and joins.
 */
#include "runtime/IoThread.h"

namespace runtime {

IoThread::IoThread() : context_(1), guard_(asio::make_work_guard(context_)) {
    thread_ = std::thread([this] { context_.run(); });
}

IoThread::~IoThread() { stop(); }

void IoThread::stop() {
    guard_.reset();
    if (thread_.joinable()) {
        context_.stop();
        thread_.join();
    }
}

void IoThread::dropQueued() {
    stop();
    context_.shutdown();
}

}  // namespace runtime
