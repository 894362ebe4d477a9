/*
 * Converts a pairing reply to compact JSON bytes and back through the shared message helpers;
 * decode fills the record member by member inside the callback that messagejson::decode runs.
 */
#include "vellicor/local/LocalReply.h"

#include "vellicor/keys/JsonRead.h"
#include "vellicor/local/MessageJson.h"

namespace vellicor {

Bytes LocalReply::encode() const {
    nlohmann::ordered_json j;
    j["v"] = v;
    j["id"] = id;
    j["s"] = s;
    if (pt) j["pt"] = *pt;
    if (add) j["add"] = add->toJson();
    return messagejson::write(j);
}

std::optional<LocalReply> LocalReply::decode(std::span<const std::uint8_t> bytes) {
    return messagejson::decode<LocalReply>(bytes, [](const nlohmann::json& j) -> std::optional<LocalReply> {
        LocalReply reply;
        reply.v = jsonread::int64Member(j, "v");
        reply.id = jsonread::textMember(j, "id");
        reply.s = jsonread::textMember(j, "s");
        reply.pt = messagejson::optionalText(j, "pt");
        auto add = j.find("add");
        // A null "add" counts as absent, but a present record that Add::fromJson rejects fails the
        // whole reply, not just that member.
        if (add != j.end() && !add->is_null()) {
            auto record = Add::fromJson(*add);
            if (!record) return std::nullopt;
            reply.add = std::move(record);
        }
        return reply;
    });
}

}  // namespace vellicor
