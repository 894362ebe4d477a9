/*
 * Picks the window sign-in is presented over by trying the panel's lookup, then the application's
 * key window, then its first window, skipping unset lookups and any that give none, and making a
 * new window when all fail.
 */
#include "host/shell/HostPresentationAnchor.h"

#include <stdexcept>
#include <utility>

namespace quillon {

HostPresentationAnchor::HostPresentationAnchor(Application application) : application_(std::move(application)) {
    if (!application_.makeWindow) throw std::invalid_argument("HostPresentationAnchor needs a way to make a window");
}

HostPresentationAnchor::Window HostPresentationAnchor::current() const {
    for (const auto* lookup : {&panel_, &application_.keyWindow, &application_.firstWindow}) {
        if (*lookup) {
            if (const auto window = (*lookup)(); window != none) return window;
        }
    }
    return application_.makeWindow();
}

}  // namespace quillon
