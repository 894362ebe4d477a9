/*
 * Stores the coordinator's rules and, at construction only, requires a browser Apple services id
 * to be among the audiences; later field changes go unchecked.
 */
#include "vellicor/form/LocalRules.h"

#include <algorithm>
#include <stdexcept>

namespace vellicor {

LocalRules::LocalRules(std::vector<std::string> audiences_, std::optional<std::string> googleClientId_,
                       std::optional<std::string> appId_, std::optional<AppleWebRules> appleWeb_)
    : audiences(std::move(audiences_)),
      googleClientId(std::move(googleClientId_)),
      appId(std::move(appId_)),
      appleWeb(std::move(appleWeb_)) {
    if (appleWeb && std::find(audiences.begin(), audiences.end(), appleWeb->servicesId()) == audiences.end()) {
        throw std::invalid_argument("the browser Apple sign-in's services id must be one of the accepted audiences");
    }
}

}  // namespace vellicor
