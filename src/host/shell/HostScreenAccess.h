#pragma once

#include <string>
#include <utility>

namespace quillon {

// What this process may do with the screen. The cases keep their declaration order.
struct HostScreenAccess {
    enum class Kind {
        failed,           // the real capture request failed; `text` is its description
        unchecked,        // no check has finished yet (initial state only)
        notGranted,       // the preflight refuses; `text` may say why (an X11 session is needed)
        restartRequired,  // a grant this process cannot use until it is started again
        ready,            // the preflight passed and a real listing succeeded
    };

    Kind kind = Kind::unchecked;
    std::string text;

    static HostScreenAccess failed(std::string description) { return {Kind::failed, std::move(description)}; }
    static HostScreenAccess unchecked() { return {}; }
    static HostScreenAccess notGranted(std::string reason = {}) { return {Kind::notGranted, std::move(reason)}; }
    static HostScreenAccess restartRequired() { return {Kind::restartRequired, {}}; }
    static HostScreenAccess ready() { return {Kind::ready, {}}; }

    // The text is part of the value only where the case carries one.
    friend bool operator==(const HostScreenAccess& a, const HostScreenAccess& b) {
        if (a.kind != b.kind) return false;
        return (a.kind != Kind::failed && a.kind != Kind::notGranted) || a.text == b.text;
    }
};

}  // namespace quillon
