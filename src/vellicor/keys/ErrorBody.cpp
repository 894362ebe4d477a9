/*
 * Reads the service's error JSON into an ErrorBody. Any exception thrown by the parser or by the
 * member readers ends in none rather than escaping.
 */
#include "vellicor/keys/ErrorBody.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "vellicor/keys/JsonRead.h"

namespace vellicor {

std::optional<ErrorBody> ErrorBody::read(std::string_view text) {
    try {
        const auto j = nlohmann::json::parse(text);
        ErrorBody body;
        body.error = jsonread::textMember(j, "error");
        auto now = j.find("now");
        // A "now" that is present and not null must read as a 64-bit integer. Otherwise the read
        // throws, and the whole body gives none.
        if (now != j.end() && !now->is_null()) body.now = jsonread::int64(*now);
        return body;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vellicor
