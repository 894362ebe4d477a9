#include "vellicor/local/LocalOpen.h"

#include "vellicor/keys/JsonRead.h"
#include "vellicor/local/MessageJson.h"

namespace vellicor {

Bytes LocalOpen::encode() const {
    nlohmann::ordered_json j;
    j["v"] = v;
    return messagejson::write(j).value_or(Bytes{});
}

std::optional<LocalOpen> LocalOpen::decode(std::span<const std::uint8_t> bytes) {
    auto j = messagejson::parseObject(bytes);
    if (!j) return std::nullopt;
    try {
        return LocalOpen{jsonread::int64Member(*j, "v")};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vellicor
