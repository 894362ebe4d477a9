/*
 * Finds a response header by name with ASCII case folding, scanning the headers in the order they
 * were received and returning the first match.
 */
#include "vellicor/keys/HttpSession.h"

#include <algorithm>
#include <cctype>

namespace vellicor {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    // The size check runs first, so std::equal never reads past the end of name and only
    // same-length names are compared.
    const auto same = [name](const std::string& candidate) {
        return candidate.size() == name.size() &&
               std::equal(candidate.begin(), candidate.end(), name.begin(),
                          [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
    };
    for (const auto& [key, value] : headers) {
        if (same(key)) return value;
    }
    return std::nullopt;
}

}  // namespace vellicor
