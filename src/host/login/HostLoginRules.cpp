// HostLoginConstants::rules lives here, in the library that links the pairing coordinator, so
// that the constants themselves stay usable without it.
#include <optional>
#include <string>

#include "host/login/HostLoginConstants.h"
#include "vellicor/form/LocalRules.h"
#include "vellicor/signin/AppleWebRules.h"

namespace quillon {

vellicor::LocalRules HostLoginConstants::rules(std::string_view servicesId) {
    const auto& google = googleClients().host;
    std::optional<vellicor::AppleWebRules> appleWeb;
    if (!servicesId.empty()) appleWeb.emplace(std::string(servicesId), appleReturnURL());
    return vellicor::LocalRules(audiences(servicesId), google.empty() ? std::nullopt : std::optional<std::string>(google),
                                std::string(appId), std::move(appleWeb));
}

}  // namespace quillon
