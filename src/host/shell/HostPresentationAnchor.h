#pragma once

#include <cstdint>
#include <functional>
#include <utility>

namespace quillon {

// The window that sign-in is presented over, as the pairing coordinator's presentation anchor
// wants it: a native window id (an X11 window), opaque to the host. The user interface registers
// its panel and supplies the application's own window lookups.
//
// Main executor only. One instance, made by the composition root and handed to the panel (which
// registers its window) and to the login stack (whose anchor calls `current`).
class HostPresentationAnchor {
public:
    using Window = std::uint64_t;
    static constexpr Window none = 0;

    // The application's windows as the user interface knows them; each lookup may give none.
    struct Application {
        std::function<Window()> keyWindow;
        std::function<Window()> firstWindow;
        // A new window with default values, not shown; never none.
        std::function<Window()> makeWindow;
    };

    explicit HostPresentationAnchor(Application application);

    // The panel registers itself whenever it builds its window: `panel` gives that window's id
    // while the window exists and none once it is gone (the weak reference of the panel).
    void setWindow(std::function<Window()> panel) { panel_ = std::move(panel); }

    // The panel's window while it exists, else the application's key window, else its first
    // window, else a new one.
    Window current() const;

private:
    std::function<Window()> panel_;
    const Application application_;
};

}  // namespace quillon
