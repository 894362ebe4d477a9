#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/Awaitable.h"
#include "runtime/Task.h"

namespace quillon {

// Starts the session controller's work at the first readiness of the permissions, stops it
// once when a permission is lost while the controller owns work, and starts it again when
// readiness returns after a stop that succeeded. After a stop that failed it does nothing more
// until the process restarts.
//
// Lives on the main executor and is not thread-safe. The tasks it starts keep it alive.
class HostPermissionLifecycle : public std::enable_shared_from_this<HostPermissionLifecycle> {
public:
    using OwnsWork = std::function<bool()>;
    using Stop = std::function<runtime::Awaitable<bool>()>;
    using Begin = std::function<void()>;

    static std::shared_ptr<HostPermissionLifecycle> create(OwnsWork ownsWork, Stop stop, Begin begin,
                                                           runtime::Executor mainExecutor);

    HostPermissionLifecycle(const HostPermissionLifecycle&) = delete;
    HostPermissionLifecycle& operator=(const HostPermissionLifecycle&) = delete;

    // Called with every readiness change.
    void update(bool ready);

    // Waits for a stop under way, then begins when it is still right to.
    runtime::Awaitable<void> beginWhenSafe();

    bool ready() const noexcept { return ready_; }
    bool began() const noexcept { return began_; }
    bool resumeAfterLoss() const noexcept { return resumeAfterLoss_; }
    bool hasStopTask() const noexcept { return stopTask_.valid(); }
    std::uint64_t stopEpoch() const noexcept { return stopEpoch_; }
    bool stopFailed() const noexcept { return stopFailed_; }

private:
    HostPermissionLifecycle(OwnsWork ownsWork, Stop stop, Begin begin, runtime::Executor mainExecutor);

    static runtime::Awaitable<void> runBegin(std::shared_ptr<HostPermissionLifecycle> self);
    static runtime::Awaitable<bool> runStop(std::shared_ptr<HostPermissionLifecycle> self);

    const OwnsWork ownsWork_;
    const Stop stop_;
    const Begin begin_;
    bool ready_ = false;
    bool began_ = false;
    bool resumeAfterLoss_ = false;
    runtime::Task<bool> stopTask_;
    std::uint64_t stopEpoch_ = 0;
    bool stopFailed_ = false;
    // Behind a pointer so that this header needs no Asio.
    const std::unique_ptr<runtime::Executor> main_;
};

}  // namespace quillon
