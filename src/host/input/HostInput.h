#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "host/core/DisplayPoint.h"
#include "host/core/DisplayRect.h"
#include "host/media/WindowCatalog.h"
#include "host/core/AccessibilityElement.h"
#include "host/input/HeldInputLease.h"
#include "host/input/HostInputSelectionSystem.h"
#include "host/input/InputRejection.h"
#include "host/input/WindowListRow.h"
#include "runtime/Awaitable.h"
#include "runtime/Clock.h"

namespace quillon {

class ControlCommand;

// Turns the viewer's pointer, mouse, scroll, key and text commands into input events for
// the selected window, once the desktop proves that this window, and no other, will receive
// them. Remembers what it pressed so it never presses twice and can release everything.
//
// Lives on the main executor with the session controller; nothing here is thread-safe.
class HostInput {
public:
    // The window that input is for.
    struct Target {
        std::string id;              // the window catalog's id
        std::int32_t pid = 0;        // the owning application
        std::string title;           // as listed
        DisplayRect frame;           // global display coordinates
        std::uint32_t windowID = 0;  // the window server's number of the window

        static Target of(const WindowCatalog::Entry& entry) {
            return Target{entry.id, entry.pid, entry.title, entry.frame, entry.window};
        }

        bool operator==(const Target&) const = default;
    };

    // One launch of one application.
    struct ProcessIdentity {
        std::int32_t pid = 0;
        std::int64_t launch = 0;

        bool operator==(const ProcessIdentity&) const = default;
        struct Hash {
            std::size_t operator()(const ProcessIdentity& p) const noexcept {
                return std::hash<std::int64_t>{}(p.launch) * 31 + std::hash<std::int32_t>{}(p.pid);
            }
        };
    };

    // The label that refusals of the current operation carry.
    struct RejectionLabel {
        InputRejection::Command command = InputRejection::Command::other;
        std::optional<std::int64_t> id;

        bool operator==(const RejectionLabel&) const = default;
    };

    using RejectionSink = std::function<void(const InputRejection&)>;

    // Longest text accepted in one command, in UTF-16 code units.
    static constexpr std::size_t maxTextUnits = 4096;
    // Viewer scroll deltas per line.
    static constexpr double scrollUnitsPerLine = 120;
    // How long a selection waits for the application to come to the front, and for a
    // covered centre to clear; and how often it looks again meanwhile.
    static constexpr std::chrono::milliseconds activationWait{1500};
    static constexpr std::chrono::milliseconds cursorWait{500};
    static constexpr std::chrono::milliseconds pollInterval{50};
    // Bound of the ancestor walks, so a cyclic or very deep tree cannot hang a check.
    static constexpr std::size_t maxAncestorWalk = 64;

    // The viewer's key names (W3C KeyboardEvent `code`) and the Linux input key codes they
    // press. Names missing here cannot be typed.
    static const std::map<std::string, std::uint16_t, std::less<>>& keyCodes();

    // `now` is a monotonic clock for the lease and the selection's deadlines; `sleep` waits
    // on the calling coroutine's executor (both replaceable so tests drive time).
    explicit HostInput(std::shared_ptr<HostInputSelectionSystem> selectionSystem,
                       runtime::MonotonicNow now = runtime::monotonicNow, runtime::Sleeper sleep = defaultSleeper());

    HostInput(const HostInput&) = delete;
    HostInput& operator=(const HostInput&) = delete;

    // Commands ------------------------------------------------------------------------------

    // Runs one "pointer", "mouse", "scroll", "key" or "text" command; throws HostFailure.
    void execute(const ControlCommand& command);

    // The viewer's keep-alive for held input: re-checks what is held and refreshes the lease,
    // or releases everything. Never throws.
    void hold();

    // Releases everything when the lease has run out. Never throws.
    void checkLease();

    // Releases every held key and button and clears the carries. Never throws.
    void releaseAll();

    // Selection -----------------------------------------------------------------------------

    // Makes `target` the input target: releases held input, brings the window's application
    // and the window to the front, and moves the pointer to the window's centre. Suspends on
    // the calling executor while it waits for the desktop. Throws HostFailure.
    runtime::Awaitable<void> select(Target target);

    // The target's accessibility window, checked to be usable for a recovery; changes nothing.
    AccessibilityElement validatedRecoveryWindow(const Target& target);

    // Brings the target's application and window to the front; yields the window.
    runtime::Awaitable<AccessibilityElement> raise(Target target);

    // Brings the application to the front; true when it is frontmost at the end.
    runtime::Awaitable<bool> activate(std::int32_t pid);

    // Target checks ---------------------------------------------------------------------------

    // The pointer check at a point: `focus` then `verifyAXPoint`.
    void verifyPointer(DisplayPoint point);
    // The target's application is in front and the front normal window under the point is
    // the target window.
    void focus(DisplayPoint point);
    // The element under the point belongs to the target window.
    void verifyAXPoint(DisplayPoint point);
    // The keyboard focus is inside the target window and the focused element is uncovered.
    void verifyKeyboardTarget(bool requestingAccessibility);
    // The keyboard focus is inside the target window; yields the focused element.
    AccessibilityElement verifyKeyboardFocus(bool requestingAccessibility);
    // Asks an application, once per launch, to publish its accessibility focus; true when
    // the request was written in this call.
    bool requestManualAccessibility(std::int32_t pid);

    // The first visible normal window row containing the point.
    static std::optional<WindowListRow> frontNormalRow(DisplayPoint point, const std::vector<WindowListRow>& rows);

    // Events ---------------------------------------------------------------------------------

    void move(DisplayPoint to);
    void click(std::string button, bool down, DisplayPoint at, std::string_view action);
    // False when the event could not be created.
    bool postButton(std::string_view button, bool down, DisplayPoint at);

    // State ----------------------------------------------------------------------------------

    const std::optional<Target>& target() const { return target_; }
    const std::optional<AccessibilityElement>& targetWindow() const { return targetWindow_; }
    // For the controller: a moved window's new frame, or a recovery's validated window.
    void setTarget(Target target) { target_ = std::move(target); }
    void setTargetWindow(AccessibilityElement window) { targetWindow_ = window; }
    // For the controller: no window is the input target any more.
    void clearTarget() {
        target_.reset();
        targetWindow_.reset();
    }

    const std::map<std::string, std::uint16_t, std::less<>>& heldKeys() const { return keys_; }
    const std::set<std::string, std::less<>>& heldButtons() const { return buttons_; }
    double scrollCarryX() const { return scrollX_; }
    double scrollCarryY() const { return scrollY_; }
    double relativeCarryX() const { return relativeX_; }
    double relativeCarryY() const { return relativeY_; }
    const HeldInputLease& lease() const { return lease_; }
    const RejectionLabel& rejectionCommand() const { return rejectionCommand_; }
    const InputRejection::Limiter& rejectionLimiter() const { return rejectionLimiter_; }
    const std::unordered_set<ProcessIdentity, ProcessIdentity::Hash>& manualAccessibilityRequested() const {
        return manualAccessibilityRequested_;
    }
    HostInputSelectionSystem& selectionSystem() const { return *selectionSystem_; }

    // Where admitted rejections go; InputRejection::log unless replaced.
    void setRecordRejection(RejectionSink sink) { recordRejection_ = std::move(sink); }

    // Viewer fractions (0…1) of the target frame as a point inside it.
    DisplayPoint absolutePoint(double x, double y) const;

private:
    static runtime::Sleeper defaultSleeper();

    void executePointer(const ControlCommand& command);
    void executeMouse(const ControlCommand& command);
    void executeScroll(const ControlCommand& command);
    void executeKey(const ControlCommand& command);
    void executeText(const ControlCommand& command);

    // Reports the refusal (through the limiter) and throws its failure.
    [[noreturn]] void refuse(InputRejection rejection, std::string detail);
    InputRejection rejection(InputRejection::Stage stage, std::string code) const;

    AccessibilityElement window(const Target& target);
    DisplayPoint cursorOrOrigin();
    DisplayPoint clamped(DisplayPoint point) const;

    std::map<std::string, std::uint16_t, std::less<>> keys_;
    std::set<std::string, std::less<>> buttons_;
    HeldInputLease lease_;
    double scrollX_ = 0;
    double scrollY_ = 0;
    double relativeX_ = 0;
    double relativeY_ = 0;
    std::optional<Target> target_;
    std::optional<AccessibilityElement> targetWindow_;
    const std::shared_ptr<HostInputSelectionSystem> selectionSystem_;
    RejectionLabel rejectionCommand_;
    InputRejection::Limiter rejectionLimiter_;
    std::unordered_set<ProcessIdentity, ProcessIdentity::Hash> manualAccessibilityRequested_;
    RejectionSink recordRejection_ = InputRejection::log;
    runtime::MonotonicNow now_;
    runtime::Sleeper sleep_;
};

}  // namespace quillon
