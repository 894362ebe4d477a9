#include "vellicor/keys/AdmitConsent.h"
#include "vellicor/keys/JsonRead.h"
#include "vellicor/keys/KeyholeEntry.h"
#include "vellicor/keys/KeyholeRecovery.h"

namespace vellicor {

namespace {

template <class Json>
AdmitConsent readConsent(const Json& j) {
    if (!j.is_object()) throw std::invalid_argument("not an object");
    AdmitConsent c;
    c.id = jsonread::textMember(j, "id");
    c.exp = jsonread::int64Member(j, "exp");
    c.s = jsonread::textMember(j, "s");
    return c;
}

}  // namespace

std::optional<KeyholeEntry> KeyholeEntry::fromJson(const nlohmann::json& value) {
    try {
        KeyholeEntry e;
        e.entry = jsonread::textMember(value, "entry");
        e.role = jsonread::member(value, "role").get<KeyholeRole>();
        return e;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<KeyholeRecovery> KeyholeRecovery::fromJson(const nlohmann::json& value) {
    try {
        KeyholeRecovery r;
        r.entry = jsonread::textMember(value, "entry");
        r.role = jsonread::member(value, "role").get<KeyholeRole>();
        auto parents = value.find("parents");
        if (parents != value.end() && !parents->is_null()) {
            if (!parents->is_array()) return std::nullopt;
            for (const auto& p : *parents) r.parents.push_back(jsonread::text(p));
        } else {
            auto parent = value.find("parent");
            if (parent == value.end()) return std::nullopt;
            if (!parent->is_null()) r.parents.push_back(jsonread::text(*parent));
        }
        return r;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

nlohmann::ordered_json KeyholeRecovery::recoverBody() const {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["entry"] = entry;
    if (parents.size() > 1) {
        body["parents"] = parents;
    } else if (parents.size() == 1) {
        body["parent"] = parents.front();
    } else {
        body["parent"] = nullptr;
    }
    return body;
}

nlohmann::ordered_json AdmitConsent::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = id;
    j["exp"] = exp;
    j["s"] = s;
    return j;
}

std::optional<AdmitConsent> AdmitConsent::fromJson(const nlohmann::json& value) {
    try {
        return readConsent(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<AdmitConsent> AdmitConsent::fromJson(const nlohmann::ordered_json& value) {
    try {
        return readConsent(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vellicor
