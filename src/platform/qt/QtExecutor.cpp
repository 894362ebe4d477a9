#include "platform/qt/QtExecutor.h"

namespace quillon::platform {

QtExecutionContext::QtExecutionContext(QObject* receiver) : door_(std::make_shared<Door>(receiver)) {}

QtExecutionContext::~QtExecutionContext() {
    // Services (timers) must go before the receiver they post to.
    shutdown();
    destroy();
    door_->shut();
}

}  // namespace quillon::platform
