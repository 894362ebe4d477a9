/*
 * Keeps one process-wide LocalInterfaces behind a mutex, so `setSystem` and `system` may be called
 * from different threads; `system` returns null until one is installed.
 */
#include "vellicor/local/LocalInterfaces.h"

#include <mutex>

namespace vellicor {

namespace {
std::mutex systemLock;
std::shared_ptr<LocalInterfaces>& installed() {
    static std::shared_ptr<LocalInterfaces> value;
    return value;
}
}  // namespace

std::shared_ptr<LocalInterfaces> LocalInterfaces::system() {
    std::lock_guard lock(systemLock);
    return installed();
}

void LocalInterfaces::setSystem(std::shared_ptr<LocalInterfaces> interfaces) {
    std::lock_guard lock(systemLock);
    installed() = std::move(interfaces);
}

}  // namespace vellicor
