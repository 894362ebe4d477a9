#include "host/shell/HostPresentationAnchor.h"

#include <stdexcept>
#include <utility>

namespace quillon {

HostPresentationAnchor::HostPresentationAnchor(Application application) : application_(std::move(application)) {
    if (!application_.makeWindow) throw std::invalid_argument("HostPresentationAnchor needs a way to make a window");
}

HostPresentationAnchor::Window HostPresentationAnchor::current() const {
    if (auto window = window_.lock()) return window;
    if (application_.keyWindow) {
        if (auto window = application_.keyWindow()) return window;
    }
    if (application_.firstWindow) {
        if (auto window = application_.firstWindow()) return window;
    }
    return application_.makeWindow();
}

}  // namespace quillon
