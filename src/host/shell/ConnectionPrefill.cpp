/*
 * Reads the bundled connection file and turns its "stun" string into a list of addresses. The
 * file's bytes are decoded into a record, and then the record's string is split into pieces. Every
 * failure along the way becomes a bare PrefillFailure.
 */
#include "host/shell/ConnectionPrefill.h"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "host/shell/PrefillFailure.h"
#include "runtime/ResourcePaths.h"
#include "runtime/Text.h"

namespace quillon {

ConnectionPrefill ConnectionPrefill::decode(std::string_view json) {
    // With exceptions off, a syntax error yields a discarded value instead of throwing, so one
    // test covers both bad syntax and a non-object.
    const auto document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded() || !document.is_object()) throw PrefillFailure();
    const auto stun = document.find("stun");
    if (stun == document.end() || !stun->is_string()) throw PrefillFailure();
    return ConnectionPrefill{stun->get<std::string>()};
}

std::vector<std::string> ConnectionPrefill::bundledStunURLs() {
    return bundledStunURLs(runtime::ResourcePaths::share());
}

std::vector<std::string> ConnectionPrefill::bundledStunURLs(const std::filesystem::path& resourceDirectory) {
    std::ifstream file(resourceDirectory / resourceName, std::ios::binary);
    if (!file) throw PrefillFailure();
    std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Only a bad stream means a failed read; reaching the end of the file is expected.
    if (file.bad()) throw PrefillFailure();
    return decode(content).stunURLs();
}

std::vector<std::string> ConnectionPrefill::stunURLs() const {
    std::vector<std::string> urls;
    // For example, "a, b" gives the two pieces "a" and "b", each copied into its own string.
    for (auto piece : runtime::text::splitAtWhiteSpace(stun, U",")) urls.emplace_back(piece);
    return urls;
}

}  // namespace quillon
