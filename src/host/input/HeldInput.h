#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "host/core/DisplayPoint.h"
#include "host/input/EventPoster.h"
#include "host/input/HeldInputLease.h"
#include "host/input/InputEvent.h"
#include "host/input/MouseButton.h"
#include "runtime/Clock.h"

namespace quillon {

// What the host pressed for the viewer and has not released yet, and the viewer's scroll and
// movement remainders. It never presses twice, never releases what it did not press, and can
// let go of everything at once. Checks are the caller's business: a press is posted after the
// caller proved its target; a release needs no proof.
//
// Lives on the main executor with HostInput; nothing here is thread-safe.
class HeldInput {
public:
    // Viewer scroll deltas per line.
    static constexpr double kScrollUnitsPerLine = 120;

    HeldInput(std::shared_ptr<EventPoster> events, runtime::MonotonicNow now);

    bool holdsKeys() const { return !keys_.empty(); }
    bool holdsButtons() const { return !buttons_.empty(); }
    bool holdsButton(std::string_view name) const { return buttons_.contains(name); }

    // Posts the key's press unless it is held already. Throws HostFailure "INPUT_DENIED" when
    // the event cannot be created; the key is then not held.
    void pressKey(std::string name, std::uint16_t code);
    // Posts the key's release when it is held.
    void releaseKey(std::string_view name);

    // The same for a mouse button, at a point.
    void pressButton(const MouseButton& button, DisplayPoint at);
    void releaseButton(const MouseButton& button, DisplayPoint at);

    // The event of a pointer move: a drag while the left or right button is held.
    InputEvent::Kind moveKind() const;

    // Adds the viewer's scroll deltas; gives the whole lines (vertical, horizontal) to post now
    // and keeps the rest.
    std::pair<std::int32_t, std::int32_t> takeScrollLines(double deltaX, double deltaY);

    // Adds a relative move in points; gives the whole points to move now (truncated toward
    // zero) and keeps the fractions.
    std::pair<double, double> takeWholePoints(double dx, double dy);

    // Releases every held key, then every held button where the pointer is now, and clears
    // the remainders. Never throws.
    void releaseAll();

    // When the viewer last confirmed contact.
    HeldInputLease& lease() { return lease_; }
    // Releases everything when something is held and the lease has run out. Never throws.
    void checkLease();

private:
    DisplayPoint cursorOrOrigin() const;

    const std::shared_ptr<EventPoster> events_;
    std::map<std::string, std::uint16_t, std::less<>> keys_;
    std::set<std::string, std::less<>> buttons_;
    HeldInputLease lease_;
    double scrollX_ = 0;
    double scrollY_ = 0;
    double relativeX_ = 0;
    double relativeY_ = 0;
};

}  // namespace quillon
