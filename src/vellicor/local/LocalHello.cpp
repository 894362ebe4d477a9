/*
 * Turns a LocalHello into compact JSON and back through the shared message JSON helpers.
 */
#include "vellicor/local/LocalHello.h"

#include "vellicor/keys/JsonRead.h"
#include "vellicor/local/MessageJson.h"

namespace vellicor {

Bytes LocalHello::encode() const {
    nlohmann::ordered_json j;
    j["v"] = v;
    // Absent members are left out rather than written as null.
    if (t) j["t"] = *t;
    if (k) j["k"] = *k;
    if (r) j["r"] = *r;
    return messagejson::write(j);
}

std::optional<LocalHello> LocalHello::decode(std::span<const std::uint8_t> bytes) {
    return messagejson::decode<LocalHello>(bytes, [](const nlohmann::json& j) {
        // This reads each text on its own; whether "k" and "r" come together is left to the
        // receiver.
        return LocalHello{jsonread::int64Member(j, "v"), messagejson::optionalText(j, "t"),
                          messagejson::optionalText(j, "k"), messagejson::optionalText(j, "r")};
    });
}

}  // namespace vellicor
