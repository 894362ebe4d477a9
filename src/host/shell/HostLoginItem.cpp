/*
 * Applies the launch-at-login default once, guarded by a flag kept in the user defaults.
 */
#include "host/shell/HostLoginItem.h"

#include <stdexcept>
#include <utility>

#include "host/shell/LoginItemService.h"
#include "host/core/UserDefaults.h"

namespace quillon {

HostLoginItem::HostLoginItem(std::shared_ptr<LoginItemService> service, std::shared_ptr<UserDefaults> defaults)
    : service_(std::move(service)), defaults_(std::move(defaults)) {
    // Both pointers are dereferenced later without checks, so a null one is refused here.
    if (!service_ || !defaults_) throw std::invalid_argument("HostLoginItem needs a login item and user defaults");
}

void HostLoginItem::applyDefault() {
    if (defaults_->boolValue(appliedKey).value_or(false)) return;
    // If registerItem throws, the flag below stays unset and the next launch tries again. An item
    // that is already enabled still marks the default as applied.
    if (service_->status() != LoginItemService::Status::enabled) service_->registerItem();
    defaults_->setBool(appliedKey, true);
}

}  // namespace quillon
