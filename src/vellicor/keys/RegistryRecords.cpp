/*
 * Reads and writes the JSON records the registry exchanges: keyhole entries, recovery records and
 * admit consents. Each fromJson hands its value and a reading lambda to jsonread::readOrNone and
 * returns what that gives. A recovery record is read from either a "parents" array or a single
 * "parent" that may be null. recoverBody writes the single "parent" form for zero or one parent,
 * so fromJson can read its output back.
 */
#include "vellicor/keys/AdmitConsent.h"
#include "vellicor/keys/JsonRead.h"
#include "vellicor/keys/KeyholeEntry.h"
#include "vellicor/keys/KeyholeRecovery.h"

namespace vellicor {

namespace {

AdmitConsent readConsent(const nlohmann::json& j) {
    AdmitConsent c;
    c.id = jsonread::textMember(j, "id");
    c.exp = jsonread::int64Member(j, "exp");
    c.s = jsonread::textMember(j, "s");
    return c;
}

}  // namespace

std::optional<KeyholeEntry> KeyholeEntry::fromJson(const nlohmann::json& value) {
    return jsonread::readOrNone<KeyholeEntry>(value, [](const nlohmann::json& j) {
        return KeyholeEntry{jsonread::textMember(j, "entry"), jsonread::member(j, "role").get<KeyholeRole>()};
    });
}

std::optional<KeyholeRecovery> KeyholeRecovery::fromJson(const nlohmann::json& value) {
    return jsonread::readOrNone<KeyholeRecovery>(value, [](const nlohmann::json& j) -> std::optional<KeyholeRecovery> {
        KeyholeRecovery r;
        r.entry = jsonread::textMember(j, "entry");
        r.role = jsonread::member(j, "role").get<KeyholeRole>();
        // A present, non-null "parents" takes precedence; a null "parents" falls back to "parent",
        // and a non-array one makes the lambda return none.
        auto parents = j.find("parents");
        if (parents != j.end() && !parents->is_null()) {
            if (!parents->is_array()) return std::nullopt;
            for (const auto& p : *parents) r.parents.push_back(jsonread::text(p));
        } else {
            auto parent = j.find("parent");
            // With neither key the record is rejected; "parent": null reads as a root with an
            // empty parents list.
            if (parent == j.end()) return std::nullopt;
            if (!parent->is_null()) r.parents.push_back(jsonread::text(*parent));
        }
        return r;
    });
}

nlohmann::ordered_json KeyholeRecovery::recoverBody() const {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["entry"] = entry;
    // Example: parents {"x","y"} gives "parents":["x","y"], {"x"} gives "parent":"x", and {} gives
    // "parent":null.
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
    // ordered_json keeps the members in insertion order: id, exp, s.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = id;
    j["exp"] = exp;
    j["s"] = s;
    return j;
}

std::optional<AdmitConsent> AdmitConsent::fromJson(const nlohmann::json& value) {
    return jsonread::readOrNone<AdmitConsent>(value, readConsent);
}

}  // namespace vellicor
