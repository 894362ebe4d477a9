#pragma once

#include <optional>
#include <set>
#include <vector>

#include "host/input/EventPoster.h"

namespace quillon::testing {

// A scripted input stream: records every posted event, refuses to create the kinds listed in
// `failingKinds`, and moves `cursor` with every posted mouse event, as a real desktop does.
class FakeEventPoster : public EventPoster {
public:
    bool isTrusted = true;
    std::set<InputEvent::Kind> failingKinds;
    std::optional<DisplayPoint> cursor = DisplayPoint{0, 0};

    std::vector<InputEvent> posted;

    void clearPosted() { posted.clear(); }
    std::vector<InputEvent::Kind> postedKinds() const;

    bool trusted() override { return isTrusted; }
    bool post(InputEvent event) override;
    std::optional<DisplayPoint> cursorLocation() override { return cursor; }
};

}  // namespace quillon::testing
