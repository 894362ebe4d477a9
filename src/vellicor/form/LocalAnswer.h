#pragma once

#include <optional>
#include <string>
#include <variant>

namespace vellicor {

// What the reading side of pairing ends with.
struct LocalAnswer {
    // A text to hand back to the user (a return link), with what kept the direct way from working.
    struct ReturnLink {
        std::string link;
        std::optional<std::string> cause;
        friend bool operator==(const ReturnLink&, const ReturnLink&) = default;
    };
    // The reply was delivered.
    struct Sent {
        friend bool operator==(const Sent&, const Sent&) = default;
    };
    // The user declined.
    struct Declined {
        friend bool operator==(const Declined&, const Declined&) = default;
    };

    std::variant<ReturnLink, Sent, Declined> value;

    static LocalAnswer returnLink(std::string link, std::optional<std::string> cause = std::nullopt) {
        return {ReturnLink{std::move(link), std::move(cause)}};
    }
    static LocalAnswer sent() { return {Sent{}}; }
    static LocalAnswer declined() { return {Declined{}}; }

    bool isSent() const { return std::holds_alternative<Sent>(value); }
    bool isDeclined() const { return std::holds_alternative<Declined>(value); }
    const ReturnLink* link() const { return std::get_if<ReturnLink>(&value); }

    friend bool operator==(const LocalAnswer&, const LocalAnswer&) = default;
};

}  // namespace vellicor
