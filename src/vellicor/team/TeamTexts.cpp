/*
 * Parses dot-separated texts: invitation links into two 16-byte base64url parts, and identity
 * tokens into their subject claim. splitAll cuts at every dot and keeps empty pieces, so the part
 * counts that callers check are exact.
 */
#include "vellicor/team/TeamTexts.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "vellicor/keys/Binding.h"
#include "vellicor/keys/VellicorError.h"

namespace vellicor {

namespace {

std::vector<std::string_view> splitAll(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        // Example: "a..b" gives "a", "" and "b"; a text without a dot gives itself as the only
        // part.
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

bool sixteenBytes(std::string_view part) {
    auto bytes = Binding::fromCanonicalB64u(part);
    return bytes && bytes->size() == 16;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> TeamTexts::link(std::string_view text, std::string_view tag) {
    const std::string marker = "#" + std::string(tag);
    std::string_view body;
    // The last "#tag" in the text wins; without one, the text must begin with the bare tag.
    if (const auto at = text.rfind(marker); at != std::string_view::npos) {
        body = text.substr(at + marker.size());
    } else if (text.substr(0, tag.size()) == tag) {
        body = text.substr(tag.size());
    } else {
        return std::nullopt;
    }
    const auto parts = splitAll(body);
    // Exactly two parts, each decoding canonically to 16 bytes; "x.y.z" or a short part gives no
    // link.
    if (parts.size() != 2 || !sixteenBytes(parts[0]) || !sixteenBytes(parts[1])) return std::nullopt;
    return std::make_pair(std::string(parts[0]), std::string(parts[1]));
}

std::string TeamTexts::sub(std::string_view token) {
    const auto parts = splitAll(token);
    // Only the payload, the middle of the three parts, is read; the signature is not checked here.
    if (parts.size() != 3) throw VellicorError("token_invalid");
    // The lenient reader: url alphabet only, padding restored, unused bits not checked.
    auto payload = Binding::fromB64u(parts[1]);
    if (!payload) throw VellicorError("token_invalid");
    // Parses without throwing; invalid JSON comes back as a discarded value.
    auto claims = nlohmann::json::parse(payload->begin(), payload->end(), nullptr, false);
    if (claims.is_discarded() || !claims.is_object()) throw VellicorError("token_invalid");
    auto sub = claims.find("sub");
    // sub must be a non-empty string; a number or an empty text is token_invalid.
    if (sub == claims.end() || !sub->is_string() || sub->get_ref<const std::string&>().empty()) {
        throw VellicorError("token_invalid");
    }
    return sub->get<std::string>();
}

}  // namespace vellicor
