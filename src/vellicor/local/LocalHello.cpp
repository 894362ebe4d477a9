#include "vellicor/local/LocalHello.h"

#include "vellicor/keys/JsonRead.h"
#include "vellicor/local/MessageJson.h"

namespace vellicor {

Bytes LocalHello::encode() const {
    nlohmann::ordered_json j;
    j["v"] = v;
    if (t) j["t"] = *t;
    if (k) j["k"] = *k;
    if (r) j["r"] = *r;
    return messagejson::write(j).value_or(Bytes{});
}

std::optional<LocalHello> LocalHello::decode(std::span<const std::uint8_t> bytes) {
    auto j = messagejson::parseObject(bytes);
    if (!j) return std::nullopt;
    try {
        LocalHello hello;
        hello.v = jsonread::int64Member(*j, "v");
        hello.t = messagejson::optionalText(*j, "t");
        hello.k = messagejson::optionalText(*j, "k");
        hello.r = messagejson::optionalText(*j, "r");
        return hello;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vellicor
