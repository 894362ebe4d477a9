#include "vellicor/local/LocalTaken.h"

#include "vellicor/keys/JsonRead.h"
#include "vellicor/local/MessageJson.h"

namespace vellicor {

Bytes LocalTaken::encode() const {
    nlohmann::ordered_json j;
    j["v"] = v;
    j["taken"] = taken;
    return messagejson::write(j).value_or(Bytes{});
}

std::optional<LocalTaken> LocalTaken::decode(std::span<const std::uint8_t> bytes) {
    auto j = messagejson::parseObject(bytes);
    if (!j) return std::nullopt;
    try {
        LocalTaken taken;
        taken.v = jsonread::int64Member(*j, "v");
        const auto& flag = jsonread::member(*j, "taken");
        if (!flag.is_boolean()) return std::nullopt;
        taken.taken = flag.get<bool>();
        return taken;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vellicor
