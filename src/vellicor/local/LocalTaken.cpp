/*
 * Writes and reads the issuer's closing "taken" frame as a JSON object of two members, going
 * through the shared message JSON helpers in both directions.
 */
#include "vellicor/local/LocalTaken.h"

#include "vellicor/keys/JsonRead.h"
#include "vellicor/local/MessageJson.h"

namespace vellicor {

Bytes LocalTaken::encode() const {
    // ordered_json keeps "v" ahead of "taken", so the written bytes always have the same member
    // order.
    nlohmann::ordered_json j;
    j["v"] = v;
    j["taken"] = taken;
    return messagejson::write(j);
}

std::optional<LocalTaken> LocalTaken::decode(std::span<const std::uint8_t> bytes) {
    return messagejson::decode<LocalTaken>(bytes, [](const nlohmann::json& j) -> std::optional<LocalTaken> {
        const auto v = jsonread::int64Member(j, "v");
        const auto& flag = jsonread::member(j, "taken");
        // A "taken" that is not a Boolean fails the record; a bad "v" fails it too, through the
        // throwing member reader that decode turns into none.
        if (!flag.is_boolean()) return std::nullopt;
        return LocalTaken{v, flag.get<bool>()};
    });
}

}  // namespace vellicor
