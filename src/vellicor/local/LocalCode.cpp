/*
 * Parses the "vcc1:" code text, which is only read from a join link's fragment, into a LocalCode.
 * `read` reuses LocalQR's fragment, body and field readers with the hash left out, then adds the
 * token, the optional device key and role, and the wanting application id; it answers none on any
 * mismatch. `parse` turns that none into "qr_invalid" and also checks that the key is a P-256
 * point. `identityNonce` derives the expected nonce from the parsed fields.
 */
#include "vellicor/local/LocalCode.h"

#include "crypto/P256PublicKey.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"

namespace vellicor {

namespace {

// Exactly three "."-separated parts, none empty.
bool threeParts(const std::string& token) {
    std::size_t parts = 1;
    std::size_t start = 0;
    // The loop runs one step past the end so the last part is checked like the others. For
    // "a.b.c", the dots at 1 and 3 raise parts to 3. For "a..c", "a.b." or "", an empty part is
    // found where i equals start.
    for (std::size_t i = 0; i <= token.size(); ++i) {
        if (i == token.size() || token[i] == '.') {
            if (i == start) return false;
            if (i < token.size()) ++parts;
            start = i + 1;
        }
    }
    return parts == 3;
}

std::optional<LocalCode> read(const std::string& text, const LocalQR::Allow& allow) {
    auto payload = LocalQR::fragment(text);
    // A fragment shorter than the tag compares unequal here rather than throwing.
    if (!payload || payload->compare(0, LocalCode::kTag.size(), LocalCode::kTag) != 0) return std::nullopt;
    auto object = LocalQR::readBody(std::string_view(*payload).substr(LocalCode::kTag.size()));
    if (!object) return std::nullopt;
    auto qr = LocalQR::fields(*object, allow, false);
    if (!qr) return std::nullopt;

    LocalCode code;
    code.qr = std::move(*qr);
    auto t = object->find("t");
    if (t == object->end() || !t->is_string() || !threeParts(t->get_ref<const std::string&>())) return std::nullopt;
    code.token = t->get<std::string>();

    const bool hasKey = object->contains("dk");
    const bool hasRole = object->contains("r");
    // A key without a role, or a role without a key, rejects the code.
    if (hasKey != hasRole) return std::nullopt;
    if (hasKey) {
        const auto& dk = (*object)["dk"];
        const auto& r = (*object)["r"];
        if (!dk.is_string() || !r.is_string()) return std::nullopt;
        code.deviceKey = dk.get<std::string>();
        code.role = r.get<std::string>();
        if (*code.role != "parent" && *code.role != "child") return std::nullopt;
    }

    if (object->contains("w")) {
        const auto& w = (*object)["w"];
        if (!w.is_string() || !LocalQR::appIdFits(w.get_ref<const std::string&>())) return std::nullopt;
        code.wantingAppId = w.get<std::string>();
    }
    return code;
}

}  // namespace

LocalCode LocalCode::parse(const std::string& text, const LocalQR::Allow& allow) {
    auto code = read(text, allow);
    if (!code) throw VellicorError("qr_invalid");
    // The point check runs after the shape checks, since it has to decode the key.
    if (code->deviceKey && !isPoint(*code->deviceKey)) throw VellicorError("qr_invalid");
    return std::move(*code);
}

bool LocalCode::accepts(const std::string& text) {
    return succeeds([&] { parse(text); });
}

std::string LocalCode::identityNonce() const {
    // "|" keeps id, key and role apart in the nonce input, and the separate "vcl2-code" label
    // keeps this nonce distinct from the plain "vcl2" one.
    if (deviceKey && role) return localNonce("vcl2-code", qr.id + "|" + *deviceKey + "|" + *role);
    return localNonce("vcl2", qr.id);
}

bool LocalCode::isPoint(const std::string& text) {
    auto bytes = Binding::fromCanonicalB64u(text);
    // 65 bytes is the size of an uncompressed X9.63 point; any other length is refused before
    // fromX963 sees it.
    if (!bytes || bytes->size() != 65) return false;
    return crypto::P256PublicKey::fromX963(*bytes).has_value();
}

}  // namespace vellicor
