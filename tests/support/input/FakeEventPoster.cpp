/*
 * Records posted events, refusing the scripted kinds and moving the cursor with each accepted
 * pointer event.
 */
#include "support/input/FakeEventPoster.h"

#include <utility>

namespace quillon::testing {

namespace {

// Every kind except key, text and scroll counts as moving the pointer.
bool movesPointer(InputEvent::Kind kind) {
    return kind != InputEvent::Kind::keyDown && kind != InputEvent::Kind::keyUp && kind != InputEvent::Kind::text &&
           kind != InputEvent::Kind::scroll;
}

}  // namespace

std::vector<InputEvent::Kind> FakeEventPoster::postedKinds() const {
    std::vector<InputEvent::Kind> kinds;
    for (const auto& e : posted) kinds.push_back(e.kind);
    return kinds;
}

bool FakeEventPoster::post(InputEvent event) {
    // A refused event is neither recorded nor moves the cursor.
    if (failingKinds.contains(event.kind)) return false;
    if (movesPointer(event.kind)) cursor = event.location;
    posted.push_back(std::move(event));
    return true;
}

}  // namespace quillon::testing
