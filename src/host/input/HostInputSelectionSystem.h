#pragma once

#include <memory>

#include "host/media/AccessibilityWindows.h"
#include "host/input/EventPoster.h"
#include "host/input/FocusPublication.h"
#include "host/input/WindowActivation.h"
#include "host/input/WindowQueries.h"
#include "host/input/WindowStack.h"

namespace quillon {

// Everything remote input asks of the desktop, as the five small seams the composition root
// fills (one desktop layer may implement several). HostInput proves from their answers that
// input reaches the selected window and nothing else.
struct HostInputSelectionSystem {
    std::shared_ptr<WindowStack> stack;
    std::shared_ptr<WindowQueries> queries;
    std::shared_ptr<WindowActivation> activation;
    std::shared_ptr<FocusPublication> focusPublication;
    std::shared_ptr<EventPoster> events;

    // The window catalog's view of the same windows: trust from `events`, an application's
    // windows, titles and frames from `queries`, read failures as their diagnostic codes.
    // The calls share the seams with this system.
    AccessibilityWindows accessibilityWindows() const;
};

}  // namespace quillon
