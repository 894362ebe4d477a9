#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vellicor/keys/Bytes.h"

namespace vellicor {

// The content of a pairing QR ("vcq4:" + base64url of a compact JSON object), bare or as the
// fragment of a join link. Also home of the join-link rules that every package text shares:
// the join base, the application-id rule and the fragment rule.
struct LocalQR {
    using Allow = std::function<bool(const std::string&)>;

    std::string id;                      // base64url of 16 bytes, kept as the text itself
    Bytes key;                           // the 16-byte sealing key
    std::vector<std::string> addresses;  // 1 to 4 numeric addresses, best first
    std::uint16_t port = 0;              // 1 to 65535
    std::optional<std::string> hash;     // base64url of the 32-byte hello hash

    friend bool operator==(const LocalQR&, const LocalQR&) = default;

    // The package web service's join page; every join link begins with it.
    static constexpr std::string_view kJoinBase = "https://vellicor.brenvik.dev/join/";
    static constexpr std::string_view kTag = "vcq4:";

    // 1 to 128 characters, each an ASCII letter, digit, ".", "_" or "-".
    static bool appIdFits(std::string_view appId);

    // The payload of a join link whose application id fits (everything after the first "#",
    // possibly empty); none for any other text.
    static std::optional<std::string> fragment(std::string_view text);

    // The application id of such a join link; none where `fragment` gives none.
    static std::optional<std::string> appId(std::string_view text);

    // join base + id + "#" + payload when the id fits, else the payload alone.
    static std::string link(const std::optional<std::string>& appId, const std::string& payload);

    // The "vcq4:" text of this record.
    std::string encoded() const;

    // Reads a bare "vcq4:" text or a join link carrying one. `allow` decides each address
    // (by default `LocalAddress::isPrivate`). Every failure is "qr_invalid".
    static LocalQR parse(const std::string& text, const Allow& allow = {});

    // The member reader shared with the code text; none at the first failing member.
    static std::optional<LocalQR> fields(const nlohmann::json& object, const Allow& allow, bool withHash);

    // The JSON object of a QR or code body: lenient base64url, then one JSON object.
    static std::optional<nlohmann::json> readBody(std::string_view body);
};

}  // namespace vellicor
