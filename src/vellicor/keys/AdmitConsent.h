#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vellicor {

// The consent a browser admission QR carries; forwarded unchanged, judged by the service.
struct AdmitConsent {
    std::string id;
    std::int64_t exp = 0;
    std::string s;

    friend bool operator==(const AdmitConsent&, const AdmitConsent&) = default;

    // {"id", "exp", "s"} in this order.
    nlohmann::ordered_json toJson() const;
    static std::optional<AdmitConsent> fromJson(const nlohmann::json& value);
};

}  // namespace vellicor
