#pragma once

#include <functional>
#include <memory>
#include <string>

#include "runtime/Awaitable.h"
#include "vellicor/keys/Add.h"
#include "vellicor/keys/AdmitConsent.h"
#include "vellicor/keys/DeviceKeys.h"

namespace vellicor {

// The registry side the coordinator may call: this app's registry application id, the device
// keys, and the optional hooks that leave the registry and register a browser admission.
class LocalKeyholes {
public:
    using Leave = std::function<runtime::Awaitable<void>()>;
    using Admit = std::function<runtime::Awaitable<void>(Add, AdmitConsent)>;

    // Throws VellicorError "bad_request" for an application id that `Keyholes::validate` refuses.
    LocalKeyholes(std::string appId, std::shared_ptr<DeviceKeys> keys, Leave leave = {}, Admit admit = {});

    const std::string& appId() const { return appId_; }
    DeviceKeys& keys() const { return *keys_; }
    const std::shared_ptr<DeviceKeys>& keysHandle() const { return keys_; }
    const Leave& leave() const { return leave_; }
    const Admit& admit() const { return admit_; }

private:
    std::string appId_;
    std::shared_ptr<DeviceKeys> keys_;
    Leave leave_;
    Admit admit_;
};

}  // namespace vellicor
