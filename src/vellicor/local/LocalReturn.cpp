/*
 * Builds and reads return links. link seals a reply for the direction "reply" and puts the tag,
 * the request id, a dot and the base64url body after the "#". parse undoes only that framing,
 * checking shapes and sizes while leaving the seal closed.
 */
#include "vellicor/local/LocalReturn.h"

#include "vellicor/keys/Binding.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/LocalQR.h"
#include "vellicor/local/LocalSeal.h"

namespace vellicor {

std::string LocalReturn::link(const std::string& wantingAppId, const std::string& id, std::span<const std::uint8_t> key,
                              std::span<const std::uint8_t> reply) {
    const Bytes sealed = LocalSeal::sealBody(reply, key, id, LocalSeal::kReply);
    return std::string(LocalQR::kJoinBase) + wantingAppId + "#" + std::string(kTag) + id + "." + Binding::b64u(sealed);
}

LocalReturn LocalReturn::parse(const std::string& text) {
    const auto payload = LocalQR::fragment(text);
    if (!payload || payload->compare(0, kTag.size(), kTag) != 0) throw VellicorError("qr_invalid");
    const std::string rest = payload->substr(kTag.size());
    const auto dot = rest.find('.');
    // Exactly one dot is required: "id.body" passes, while "id.body.x" or a payload with no dot is
    // rejected.
    if (dot == std::string::npos || rest.find('.', dot + 1) != std::string::npos) throw VellicorError("qr_invalid");
    const std::string id = rest.substr(0, dot);
    auto idBytes = Binding::fromCanonicalB64u(id);
    if (!idBytes || idBytes->size() != 16) throw VellicorError("qr_invalid");
    auto sealed = Binding::fromCanonicalB64u(std::string_view(rest).substr(dot + 1));
    // A body under 28 bytes cannot hold a nonce and tag, and one over 16384 could never have come
    // from sealBody.
    if (!sealed || sealed->size() < LocalSeal::kOverhead || sealed->size() > LocalSeal::kMaxBody) {
        throw VellicorError("qr_invalid");
    }
    return LocalReturn{id, std::move(*sealed)};
}

bool LocalReturn::accepts(const std::string& text) {
    return succeeds([&] { parse(text); });
}

}  // namespace vellicor
