#pragma once

#include <string>

namespace vellicor {

// The kept sign-in as the coordinator hands it out: the provider and the account hash. The
// subject itself never leaves the coordinator.
struct LocalSignIn {
    std::string provider;  // "apple" or "google"
    std::string account;   // DeviceKeys::accountHash(provider, subject)

    friend bool operator==(const LocalSignIn&, const LocalSignIn&) = default;
};

}  // namespace vellicor
