#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "vellicor/keys/Binding.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/LocalQR.h"

namespace vellicor::testing {

// Known values for the pairing texts.
inline const std::string kId = "AAECAwQFBgcICQoLDA0ODw";     // bytes 00..0f
inline const std::string kKeyText = "EBESExQVFhcYGRobHB0eHw";  // bytes 10..1f
inline const std::string kHash = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";  // bytes 00..1f
// The P-256 base point, a valid uncompressed public key.
inline const std::string kPoint = "BGsX0fLhLEJH-Lzm5WOkQPJ3A32BLeszoPShOUXYmMKWT-NC4v4af5uO5-tKfA-eFivOM1drMV7Oy7ZAaDe_UfU";
// The same X with Y + 1: 65 bytes, but not on the curve.
inline const std::string kNotAPoint = "BGsX0fLhLEJH-Lzm5WOkQPJ3A32BLeszoPShOUXYmMKWT-NC4v4af5uO5-tKfA-eFivOM1drMV7Oy7ZAaDe_UfY";
inline const std::string kAppId = "dev.brenvik.quillon";

inline std::string joinLink(const std::string& payload, const std::string& appId = kAppId) {
    return std::string(LocalQR::kJoinBase) + appId + "#" + payload;
}

// A QR or code body written by hand, so tests can vary every member.
inline std::string body(const nlohmann::json& object) { return Binding::b64u(object.dump()); }

inline nlohmann::json qrObject() {
    return {{"v", 1}, {"id", kId}, {"k", kKeyText}, {"a", {"192.168.1.20", "fd12::5"}}, {"p", 49152}, {"h", kHash}};
}

inline std::string codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const VellicorError& e) {
        return e.code();
    }
    return "";
}

}  // namespace vellicor::testing
