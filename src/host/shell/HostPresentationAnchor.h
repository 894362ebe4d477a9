#pragma once

#include <functional>
#include <memory>

namespace quillon {

// The window that sign-in is presented over. The host never looks inside a window: the user
// interface registers its windows here as opaque handles and supplies the application's own
// window lookups; whoever presents a sign-in casts the handle back.
//
// Main executor only. One instance, made by the composition root and handed to the panel (which
// registers its window) and to the login stack (which asks for the current one).
class HostPresentationAnchor {
public:
    using Window = std::shared_ptr<void>;

    // The application's windows as the user interface knows them; each lookup may give none.
    struct Application {
        std::function<Window()> keyWindow;
        std::function<Window()> firstWindow;
        // A new window with default values, not shown; never none.
        std::function<Window()> makeWindow;
    };

    explicit HostPresentationAnchor(Application application);

    // The panel registers its window whenever it builds one; held weakly, so a closed and
    // destroyed panel is no longer offered.
    void setWindow(const Window& window) { window_ = window; }

    // The panel's window while it exists, else the application's key window, else its first
    // window, else a new one.
    Window current() const;

private:
    std::weak_ptr<void> window_;
    const Application application_;
};

}  // namespace quillon
