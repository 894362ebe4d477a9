/*
 * Converts Add records to and from JSON through one reader template and one writer template,
 * shared by the plain and ordered nlohmann types. fromJson wraps the throwing reader so that a
 * failed read gives none. from_json lets the exception through to nlohmann's get.
 */
#include "vellicor/keys/Add.h"

#include "vellicor/keys/JsonRead.h"

namespace vellicor {

namespace {

template <class Json>
Add readAdd(const Json& j) {
    if (!j.is_object()) throw std::invalid_argument("Add is not an object");
    Add add;
    add.key = jsonread::textMember(j, "key");
    // The template keyword is required here because the type of member's result depends on the
    // Json template parameter.
    add.role = jsonread::member(j, "role").template get<KeyholeRole>();
    add.issued = jsonread::int64Member(j, "issued");
    add.signer = jsonread::textMember(j, "signer");
    add.s = jsonread::textMember(j, "s");
    return add;
}

template <class Json>
Json writeAdd(const Add& add) {
    Json j = Json::object();
    j["key"] = add.key;
    // The role is written in its text form from keyholeRoleText, not as the enum's number.
    j["role"] = std::string(keyholeRoleText(add.role));
    j["issued"] = add.issued;
    j["signer"] = add.signer;
    j["s"] = add.s;
    return j;
}

}  // namespace

nlohmann::ordered_json Add::toJson() const { return writeAdd<nlohmann::ordered_json>(*this); }

std::optional<Add> Add::fromJson(const nlohmann::json& value) {
    return jsonread::readOrNone<Add>(value, readAdd<nlohmann::json>);
}

void to_json(nlohmann::json& j, const Add& add) { j = writeAdd<nlohmann::json>(add); }
void to_json(nlohmann::ordered_json& j, const Add& add) { j = writeAdd<nlohmann::ordered_json>(add); }
void from_json(const nlohmann::json& j, Add& add) { add = readAdd(j); }
void from_json(const nlohmann::ordered_json& j, Add& add) { add = readAdd(j); }

}  // namespace vellicor
