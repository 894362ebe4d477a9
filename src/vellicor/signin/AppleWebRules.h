#pragma once

#include <string>

namespace vellicor {

// The settings of the browser Sign in with Apple: the services identifier (sent as "client_id")
// and the account service's Apple return page (sent as "redirect_uri").
class AppleWebRules {
public:
    // Refuses an empty services id, and a return address that is not https (scheme compared
    // after lower-casing) or has no host: throws std::invalid_argument, a configuration error.
    AppleWebRules(std::string servicesId, std::string returnURL);

    const std::string& servicesId() const { return servicesId_; }
    const std::string& returnURL() const { return returnURL_; }

    friend bool operator==(const AppleWebRules&, const AppleWebRules&) = default;

private:
    std::string servicesId_;
    std::string returnURL_;
};

}  // namespace vellicor
