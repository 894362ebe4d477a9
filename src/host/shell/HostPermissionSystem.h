#pragma once

#include <stdexcept>
#include <string>

#include "host/shell/HostPermissionTarget.h"
#include "runtime/Awaitable.h"

namespace quillon {

// Thrown by HostPermissionSystem::screenEffective() when the system reports that the user
// declined a grant this process still believes it has: the process must be restarted.
class HostScreenDeclined : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The operating system's side of the permission checks, so that the checks can run against a
// replacement. Called on the main executor only.
class HostPermissionSystem {
public:
    virtual ~HostPermissionSystem() = default;

    // Whether this process may capture the screen at all; never prompts.
    virtual bool screenPreflight() = 0;
    // Why screenPreflight() refuses, as a user text; empty when there is nothing to add.
    virtual std::string screenRefusalReason() { return {}; }
    // One real request for the shareable windows; the windows are thrown away. Throws
    // HostScreenDeclined, or any other error, which then describes the failure.
    virtual runtime::Awaitable<void> screenEffective() = 0;
    // Whether this process may post input; never prompts.
    virtual bool accessibilityTrusted() = 0;
    // Asks for screen capture (which may prompt); the system's answer.
    virtual runtime::Awaitable<bool> requestScreen() = 0;
    // Asks for input trust with the system's prompt where there is one.
    virtual void promptAccessibility() = 0;
    // Opens the settings pane of `target`; true when it was opened.
    virtual bool open(HostPermissionTarget target) = 0;
};

}  // namespace quillon
