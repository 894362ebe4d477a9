#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "support/x11/TestProcess.h"

namespace quillon::testing {

// A private X desktop for one test program: Xvfb on a display number the server picks itself
// (-displayfd, so concurrent tests never collide) and, unless asked otherwise, openbox as its
// EWMH window manager. Both are stopped by process id when the desktop goes away.
class X11Desktop {
public:
    struct Options {
        int width = 1920;
        int height = 1080;
        bool windowManager = true;
    };

    // Throws std::runtime_error when the server or the window manager does not come up within
    // its bound.
    explicit X11Desktop(Options options);
    X11Desktop() : X11Desktop(Options{}) {}
    ~X11Desktop();
    X11Desktop(const X11Desktop&) = delete;
    X11Desktop& operator=(const X11Desktop&) = delete;

    // ":N", for DISPLAY or xcb_connect.
    const std::string& display() const noexcept { return display_; }

    TestProcess& server() { return *server_; }

private:
    void waitForWindowManager(std::chrono::milliseconds bound);

    std::string logDirectory_;
    std::string display_;
    std::unique_ptr<TestProcess> server_;
    std::unique_ptr<TestProcess> windowManager_;
};

}  // namespace quillon::testing
