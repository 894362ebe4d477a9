#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "vellicor/keys/Add.h"
#include "vellicor/keys/Bytes.h"

namespace vellicor {

// The reader's reply to a pairing request (direction "reply"), over the connection or inside a
// return link: the request id, the reader's provider field, its proof token and the admission
// record it signed.
struct LocalReply {
    std::int64_t v = 1;
    std::string id;
    std::string s;
    std::optional<std::string> pt;
    std::optional<Add> add;

    LocalReply() = default;
    LocalReply(std::string id, std::string s, std::optional<std::string> pt, std::optional<Add> add)
        : id(std::move(id)), s(std::move(s)), pt(std::move(pt)), add(std::move(add)) {}

    friend bool operator==(const LocalReply&, const LocalReply&) = default;

    // Compact JSON; "bad_request" when a text is not valid UTF-8.
    Bytes encode() const;
    // None unless "v", "id" and "s" are present with their types and the optional members, when
    // present and not null, have theirs; unknown members are ignored.
    static std::optional<LocalReply> decode(std::span<const std::uint8_t> bytes);

    // The only form in which a reply is ever logged: "LocalReply(s: <s>)". Never the id, the
    // token or the record.
    std::string description() const { return "LocalReply(s: " + s + ")"; }
    friend std::ostream& operator<<(std::ostream& out, const LocalReply& reply) { return out << reply.description(); }
};

}  // namespace vellicor
