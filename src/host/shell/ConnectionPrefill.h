#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// The connection file that comes with the host, share/quillon/DefaultConnection.json: one JSON
// object whose string member "stun" lists the STUN servers the transport helper is given,
// separated by commas, white space or both. Other members are ignored; the pieces are passed
// on as written. Stateless; safe from any thread.
struct ConnectionPrefill {
    static constexpr const char* resourceName = "DefaultConnection.json";

    std::string stun;

    // The record in `json`; throws PrefillFailure unless it is an object with a string "stun".
    static ConnectionPrefill decode(std::string_view json);

    // The STUN addresses of the file in the host's resources, read afresh on every call (never
    // cached). An empty or all-separator value gives an empty list. Throws PrefillFailure when
    // the file is missing, unreadable or not of that shape; the cause is dropped.
    static std::vector<std::string> bundledStunURLs();
    static std::vector<std::string> bundledStunURLs(const std::filesystem::path& resourceDirectory);

    // "stun" cut at commas and at characters of the Unicode White_Space property.
    std::vector<std::string> stunURLs() const;
};

}  // namespace quillon
