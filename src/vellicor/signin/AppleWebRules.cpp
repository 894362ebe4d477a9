/*
 * Checks the browser Sign in with Apple settings once, at construction, so any AppleWebRules that
 * exists holds a non-empty services id and an absolute https return address with a non-empty host.
 */
#include "vellicor/signin/AppleWebRules.h"

#include <stdexcept>

#include <boost/url/parse.hpp>

namespace vellicor {

AppleWebRules::AppleWebRules(std::string servicesId, std::string returnURL)
    : servicesId_(std::move(servicesId)), returnURL_(std::move(returnURL)) {
    if (servicesId_.empty()) throw std::invalid_argument("Apple web sign-in needs a services id");
    auto parsed = boost::urls::parse_uri(returnURL_);
    if (!parsed) throw std::invalid_argument("Apple web sign-in needs an absolute return address");
    std::string scheme(parsed->scheme());
    for (auto& c : scheme) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (scheme != "https") throw std::invalid_argument("Apple web sign-in needs an https return address");
    if (!parsed->has_authority() || parsed->encoded_host().empty()) {
        throw std::invalid_argument("Apple web sign-in needs a return address with a host");
    }
}

}  // namespace vellicor
