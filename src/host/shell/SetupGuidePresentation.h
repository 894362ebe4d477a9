#pragma once

#include <string>

namespace quillon {

// One showing of the setup guide. Identified by `id`, fresh for every showing, so asking again
// shows a new sheet even when the text is the same.
struct SetupGuidePresentation {
    std::string id;  // a random UUID
    std::string text;

    // A presentation of `text` with a new id.
    static SetupGuidePresentation make(std::string text);
};

}  // namespace quillon
