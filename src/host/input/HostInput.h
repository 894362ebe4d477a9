#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/DisplayPoint.h"
#include "host/core/AccessibilityElement.h"
#include "host/input/HeldInput.h"
#include "host/input/HostInputSelectionSystem.h"
#include "host/input/InputTarget.h"
#include "host/input/TargetProof.h"
#include "host/input/WindowRaising.h"
#include "runtime/Awaitable.h"
#include "runtime/Clock.h"

namespace quillon {

class ControlCommand;

// Turns the viewer's pointer, mouse, scroll, key and text commands into input events for the
// selected window, once TargetProof has shown that this window, and no other, will receive
// them; makes a window the target (WindowRaising); and keeps what it pressed (HeldInput) so
// that it never presses twice and can release everything.
//
// Lives on the main executor with the session controller; nothing here is thread-safe.
class HostInput {
public:
    using Target = InputTarget;
    using RejectionSink = TargetProof::RejectionSink;

    // Longest text accepted in one command, in UTF-16 code units.
    static constexpr std::size_t kMaxTextUnits = 4096;
    // How long a selection waits for a covered centre to clear.
    static constexpr std::chrono::milliseconds kCursorWait{500};

    // Every seam of `system` must be set (std::invalid_argument otherwise). `now` is a
    // monotonic clock for the lease and the selection's deadlines; `sleep` waits on the calling
    // coroutine's executor (both replaceable so tests drive time).
    explicit HostInput(HostInputSelectionSystem system, runtime::MonotonicNow now = runtime::monotonicNow,
                       runtime::Sleeper sleep = defaultSleeper());

    HostInput(const HostInput&) = delete;
    HostInput& operator=(const HostInput&) = delete;

    // Runs one "pointer", "mouse", "scroll", "key" or "text" command; throws HostFailure.
    void execute(const ControlCommand& command);

    // The viewer's keep-alive for held input: re-checks what is held and refreshes the lease,
    // or releases everything. Never throws.
    void hold();

    // Releases everything when the lease has run out. Never throws.
    void checkLease();

    // Releases every held key and button and clears the carries. Never throws.
    void releaseAll();

    // Makes `target` the input target: releases held input, brings the window's application
    // and the window to the front, and moves the pointer to the window's centre. Suspends on
    // the calling executor while it waits for the desktop. Throws HostFailure.
    runtime::Awaitable<void> select(Target target);

    // The target's window, checked to be usable for a recovery; changes nothing.
    AccessibilityElement validatedRecoveryWindow(const Target& target);

    const std::optional<Target>& target() const { return proof_.target(); }
    const std::optional<AccessibilityElement>& targetWindow() const { return proof_.targetWindow(); }
    // For the controller: a moved window's new frame, or a recovery's validated window.
    void setTarget(Target target) { proof_.setTarget(std::move(target)); }
    void setTargetWindow(AccessibilityElement window) { proof_.setTargetWindow(window); }
    // For the controller: no window is the input target any more.
    void clearTarget() { proof_.clearTarget(); }

    // Where admitted rejections go; InputRejection::log unless replaced.
    void setRecordRejection(RejectionSink sink) { proof_.setRecordRejection(std::move(sink)); }

private:
    static runtime::Sleeper defaultSleeper();

    void executePointer(const ControlCommand& command);
    void executeMouse(const ControlCommand& command);
    void executeScroll(const ControlCommand& command);
    void executeKey(const ControlCommand& command);
    void executeText(const ControlCommand& command);

    // The pointer check at `to`, then a move (or drag) event there.
    void move(DisplayPoint to);
    // A button press (checked) or release (unchecked) at `at`.
    void click(std::string button, bool down, DisplayPoint at, std::string_view action);
    DisplayPoint cursorOrOrigin();

    HostInputSelectionSystem system_;
    runtime::MonotonicNow now_;
    runtime::Sleeper sleep_;
    HeldInput held_;
    TargetProof proof_;
    WindowRaising raising_;
};

}  // namespace quillon
