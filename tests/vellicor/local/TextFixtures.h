#pragma once

#include <exception>
#include <functional>
#include <string>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "runtime/Cancelled.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/LocalQR.h"

namespace vellicor::testing {

// Known values for the pairing texts.
inline const std::string kId = "AAECAwQFBgcICQoLDA0ODw";                         // bytes 00..0f
inline const std::string kKeyText = "EBESExQVFhcYGRobHB0eHw";                    // bytes 10..1f
inline const std::string kHash = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";  // bytes 00..1f
// The P-256 base point, a valid uncompressed public key.
inline const std::string kPoint =
    "BGsX0fLhLEJH-Lzm5WOkQPJ3A32BLeszoPShOUXYmMKWT-NC4v4af5uO5-tKfA-eFivOM1drMV7Oy7ZAaDe_UfU";
// The same X with Y + 1: 65 bytes, but not on the curve.
inline const std::string kNotAPoint =
    "BGsX0fLhLEJH-Lzm5WOkQPJ3A32BLeszoPShOUXYmMKWT-NC4v4af5uO5-tKfA-eFivOM1drMV7Oy7ZAaDe_UfY";
inline const std::string kAppId = "dev.brenvik.quillon";

inline std::string joinLink(const std::string& payload, const std::string& appId = kAppId) {
    return std::string(LocalQR::kJoinBase) + appId + "#" + payload;
}

// A QR or code body written by hand, so tests can vary every member.
inline std::string body(const nlohmann::json& object) { return Binding::b64u(object.dump()); }

inline nlohmann::json qrObject() {
    return {{"v", 1}, {"id", kId}, {"k", kKeyText}, {"a", {"192.168.1.20", "fd12::5"}}, {"p", 49152}, {"h", kHash}};
}

// The code of a failure: a VellicorError's code, "cancelled", or a description of anything else.
inline std::string errorCode(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const VellicorError& v) {
        return v.code();
    } catch (const runtime::Cancelled&) {
        return "cancelled";
    } catch (const std::exception& other) {
        return std::string("other: ") + typeid(other).name() + " " + other.what();
    } catch (...) {
        return "other";
    }
}

// Runs `f` and gives the code of the failure it threw ("" when it did not throw).
inline std::string codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (...) {
        return errorCode(std::current_exception());
    }
    return "";
}

}  // namespace vellicor::testing
