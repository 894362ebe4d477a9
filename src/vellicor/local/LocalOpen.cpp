/*
 * Encodes and decodes the reader's opening message, which carries only the version "v", through
 * the shared message JSON helpers.
 */
#include "vellicor/local/LocalOpen.h"

#include "vellicor/keys/JsonRead.h"
#include "vellicor/local/MessageJson.h"

namespace vellicor {

Bytes LocalOpen::encode() const {
    nlohmann::ordered_json j;
    j["v"] = v;
    return messagejson::write(j);
}

std::optional<LocalOpen> LocalOpen::decode(std::span<const std::uint8_t> bytes) {
    return messagejson::decode<LocalOpen>(
        bytes, [](const nlohmann::json& j) { return LocalOpen{jsonread::int64Member(j, "v")}; });
}

}  // namespace vellicor
