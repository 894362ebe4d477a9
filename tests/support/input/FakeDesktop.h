#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/input/HostInputSelectionSystem.h"
#include "support/input/FakeEventPoster.h"
#include "support/input/FakeFocusPublication.h"
#include "support/input/FakeWindowActivation.h"
#include "support/input/FakeWindowQueries.h"
#include "support/input/FakeWindowStack.h"

namespace quillon::testing {

// The five fake seams of remote input as one scripted desktop.
class FakeDesktop {
public:
    FakeDesktop();

    std::shared_ptr<FakeWindowStack> stack;
    std::shared_ptr<FakeWindowQueries> queries;
    std::shared_ptr<FakeWindowActivation> activation;
    std::shared_ptr<FakeFocusPublication> focus;
    std::shared_ptr<FakeEventPoster> events;

    HostInputSelectionSystem system() const { return {stack, queries, activation, focus, events}; }

    // A desktop on which the application `pid` is running and frontmost with one normal,
    // opaque window `number` titled `title` at `frame` on top of everything; its element is
    // `window`, and `content`, a child of it covering the whole frame, is under every point
    // and holds the keyboard focus. Every check on that window passes.
    void showWindow(std::int32_t pid, std::uint32_t number, DisplayRect frame, AccessibilityElement window,
                    AccessibilityElement content, std::string title);
};

}  // namespace quillon::testing
