// HostLoginConstants::rules lives here, in the library that links the pairing coordinator, so
// that the constants themselves stay usable without it.
#include <optional>
#include <string>

#include "host/login/HostLoginConstants.h"
#include "vellicor/form/LocalRules.h"
#include "vellicor/signin/AppleWebRules.h"
#include "vellicor/signin/ProviderEndpoints.h"

namespace quillon {

// Apple web sign-in rules exist only for a non-empty services id. Google is passed as nullopt when
// the host client id is empty, so either provider can be left unconfigured.
vellicor::LocalRules HostLoginConstants::rules(std::string_view servicesId) {
    const auto& google = googleClients().host;
    std::optional<vellicor::AppleWebRules> appleWeb;
    if (!servicesId.empty()) appleWeb.emplace(std::string(servicesId), appleReturnURL());
    return vellicor::LocalRules(audiences(servicesId), google.empty() ? std::nullopt : std::optional<std::string>(google),
                                std::string(appId), std::move(appleWeb));
}

// The environment lookup is passed in rather than read from the process. An unset or empty
// variable yields a default-constructed ProviderEndpoints.
vellicor::ProviderEndpoints HostLoginConstants::providerEndpoints(const EnvironmentLookup& getenv) {
    const char* configured = getenv(signInBaseEnvironment);
    if (configured == nullptr || *configured == '\0') return {};
    std::string base = configured;
    while (!base.empty() && base.back() == '/') base.pop_back();
    vellicor::ProviderEndpoints endpoints;
    endpoints.appleAuthorize = base + "/apple/auth/authorize";
    endpoints.appleKeys = base + "/apple/auth/keys";
    endpoints.googleAuthorize = base + "/google/o/oauth2/v2/auth";
    endpoints.googleToken = base + "/google/token";
    endpoints.googleCerts = base + "/google/oauth2/v3/certs";
    return endpoints;
}

}  // namespace quillon
