#pragma once

#include <memory>

namespace quillon {

class LoginItemService;
class UserDefaults;

// Starts the host at login by default, once: on the first launch on which registering the
// login item succeeds, it records in the user defaults that the default has been applied, so a
// user who later turns launch-at-login off is never overruled.
class HostLoginItem {
public:
    // The flag recording that the default has been applied; never cleared by the host.
    static constexpr const char* appliedKey = "loginItemDefaultApplied";

    HostLoginItem(std::shared_ptr<LoginItemService> service, std::shared_ptr<UserDefaults> defaults);

    // Called once per launch. Registers the item unless the flag is set or the item is already
    // enabled, then sets the flag; a registration failure is thrown and leaves the flag unset,
    // so the next launch tries again.
    void applyDefault();

    // The login item itself, for the menu entry that reads and changes it.
    LoginItemService& service() const { return *service_; }

private:
    const std::shared_ptr<LoginItemService> service_;
    const std::shared_ptr<UserDefaults> defaults_;
};

}  // namespace quillon
