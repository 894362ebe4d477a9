#include "platform/qt/QtExecutor.h"

namespace quillon::platform {

QtExecutionContext::QtExecutionContext(QObject* receiver) : receiver_(receiver) {}

QtExecutionContext::~QtExecutionContext() {
    // Services (timers) must go before the receiver they post to.
    shutdown();
    destroy();
}

}  // namespace quillon::platform
