/*
 * Reads and writes the pairing QR text, kTag plus base64url JSON, given either bare or inside a
 * join link of kJoinBase, app id, "#" and payload. `appId` and `fragment` split the link, and
 * `readBody` decodes the JSON object. `fields` checks each member and is shared with LocalCode,
 * which passes withHash false. `parse` chains these steps and reports any failure as "qr_invalid";
 * `encoded` writes the reverse form.
 */
#include "vellicor/local/LocalQR.h"

#include "vellicor/keys/Binding.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/LocalAddress.h"
#include "vellicor/local/MessageJson.h"

namespace vellicor {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Returns the text only when it decodes canonically to exactly `size` bytes, so each byte string
// has one accepted spelling.
std::optional<std::string> canonicalText(const nlohmann::json& object, const char* key, std::size_t size) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    auto bytes = Binding::fromCanonicalB64u(text);
    if (!bytes || bytes->size() != size) return std::nullopt;
    return text;
}

}  // namespace

bool LocalQR::appIdFits(std::string_view appId) {
    // The id must be 1 to 128 characters from A-Z, a-z, 0-9, ".", "_" and "-". This keeps "#" out
    // of the id, so the link splits at the right place.
    if (appId.empty() || appId.size() > 128) return false;
    for (char c : appId) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> LocalQR::appId(std::string_view text) {
    if (!startsWith(text, kJoinBase)) return std::nullopt;
    const auto rest = text.substr(kJoinBase.size());
    const auto hash = rest.find('#');
    if (hash == std::string_view::npos) return std::nullopt;
    const auto id = rest.substr(0, hash);
    if (!appIdFits(id)) return std::nullopt;
    return std::string(id);
}

std::optional<std::string> LocalQR::fragment(std::string_view text) {
    auto id = appId(text);
    if (!id) return std::nullopt;
    // This skips the base, the id and the "#" itself. With id "app.x", the fragment starts at
    // kJoinBase.size() + 6.
    return std::string(text.substr(kJoinBase.size() + id->size() + 1));
}

std::string LocalQR::link(const std::optional<std::string>& appId, const std::string& payload) {
    // An absent or unfit app id gives the bare payload instead of a link.
    if (!appId || !appIdFits(*appId)) return payload;
    return std::string(kJoinBase) + *appId + "#" + payload;
}

std::string LocalQR::encoded() const {
    nlohmann::ordered_json j;
    j["v"] = 1;
    j["id"] = id;
    j["k"] = Binding::b64u(key);
    j["a"] = addresses;
    j["p"] = port;
    if (hash) j["h"] = *hash;
    std::string body;
    // dump throws when a string is not valid UTF-8; the text is then the tag with no body.
    try {
        body = Binding::b64u(j.dump());
    } catch (const nlohmann::json::exception&) {
        body.clear();
    }
    return std::string(kTag) + body;
}

std::optional<nlohmann::json> LocalQR::readBody(std::string_view body) {
    auto bytes = Binding::fromB64u(body);
    if (!bytes) return std::nullopt;
    // With exceptions turned off, malformed JSON comes back discarded instead of throwing. A
    // non-object value is refused too.
    auto value = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

std::optional<LocalQR> LocalQR::fields(const nlohmann::json& object, const Allow& allow, bool withHash) {
    LocalQR qr;
    auto v = object.find("v");
    // The version must be exactly 1.
    if (v == object.end() || messagejson::integerIn(*v, 1, 1) != 1) return std::nullopt;

    auto id = canonicalText(object, "id", 16);
    if (!id) return std::nullopt;
    qr.id = *id;

    auto k = canonicalText(object, "k", 16);
    if (!k) return std::nullopt;
    // This dereference holds because canonicalText has just decoded the same text.
    qr.key = *Binding::fromCanonicalB64u(*k);

    auto a = object.find("a");
    // One to four addresses are allowed. A caller's non-empty `allow` replaces isPrivate, and one
    // refused address rejects the whole code.
    if (a == object.end() || !a->is_array() || a->empty() || a->size() > 4) return std::nullopt;
    for (const auto& entry : *a) {
        if (!entry.is_string()) return std::nullopt;
        const auto& address = entry.get_ref<const std::string&>();
        const bool allowed = allow ? allow(address) : LocalAddress::isPrivate(address);
        if (!allowed) return std::nullopt;
        qr.addresses.push_back(address);
    }

    auto p = object.find("p");
    if (p == object.end()) return std::nullopt;
    // The range keeps port 0 out, so the cast to uint16_t cannot wrap.
    auto port = messagejson::integerIn(*p, 1, 65535);
    if (!port) return std::nullopt;
    qr.port = static_cast<std::uint16_t>(*port);

    // "h" is read only when asked for, and must then be 32 bytes; without it, hash stays none.
    if (withHash && object.contains("h")) {
        auto h = canonicalText(object, "h", 32);
        if (!h) return std::nullopt;
        qr.hash = *h;
    }
    return qr;
}

LocalQR LocalQR::parse(const std::string& text, const Allow& allow) {
    std::string payload = text;
    // Bare payloads are accepted too. A link with a bad id or no "#" fails here instead of being
    // read as bare text.
    if (startsWith(text, kJoinBase)) {
        auto f = fragment(text);
        if (!f) throw VellicorError("qr_invalid");
        payload = std::move(*f);
    }
    if (!startsWith(payload, kTag)) throw VellicorError("qr_invalid");
    auto object = readBody(std::string_view(payload).substr(kTag.size()));
    if (!object) throw VellicorError("qr_invalid");
    auto qr = fields(*object, allow, true);
    if (!qr) throw VellicorError("qr_invalid");
    return std::move(*qr);
}

}  // namespace vellicor
