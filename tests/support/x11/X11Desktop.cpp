#include "support/x11/X11Desktop.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <xcb/xcb.h>

namespace quillon::testing {

namespace {

constexpr std::chrono::seconds kStartBound{20};

std::string makeLogDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-x11-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a log directory");
    return pattern;
}

// openbox animates iconifying by moving the frame towards its icon for a while after the
// client is unmapped; a test that reads the geometry in that window sees it in flight. The
// stock configuration with the animation turned off keeps everything else as users have it.
std::string writeWindowManagerConfig(const std::string& directory) {
    std::ifstream stock("/etc/xdg/openbox/rc.xml");
    std::stringstream text;
    text << stock.rdbuf();
    std::string config = text.str();
    const std::string animated = "<animateIconify>yes</animateIconify>";
    if (const auto at = config.find(animated); at != std::string::npos)
        config.replace(at, animated.size(), "<animateIconify>no</animateIconify>");
    if (config.empty())
        config =
            "<?xml version=\"1.0\"?><openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
            "<theme><animateIconify>no</animateIconify></theme></openbox_config>";
    const std::string path = directory + "/rc.xml";
    std::ofstream(path) << config;
    return path;
}

}  // namespace

X11Desktop::X11Desktop(Options options) : logDirectory_(makeLogDirectory()) {
    const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    TestProcess::Options serverOptions;
    serverOptions.pipeOutput = true;
    serverOptions.logPath = logDirectory_ + "/Xvfb.log";
    server_ = std::make_unique<TestProcess>(
        "Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
        serverOptions);
    const auto number = server_->readLine(kStartBound);
    if (!number || number->empty())
        throw std::runtime_error("Xvfb did not report its display; see " + serverOptions.logPath);
    display_ = ":" + *number;

    if (!options.windowManager) return;
    TestProcess::Options wmOptions;
    wmOptions.environment = {"DISPLAY=" + display_};
    wmOptions.logPath = logDirectory_ + "/openbox.log";
    windowManager_ = std::make_unique<TestProcess>(
        "openbox", std::vector<std::string>{"--sm-disable", "--config-file", writeWindowManagerConfig(logDirectory_)},
        wmOptions);
    waitForWindowManager(kStartBound);
}

X11Desktop::~X11Desktop() {
    if (windowManager_) windowManager_->stop();
    if (server_) server_->stop();
    std::error_code ignored;
    std::filesystem::remove_all(logDirectory_, ignored);
}

void X11Desktop::waitForWindowManager(std::chrono::milliseconds bound) {
    // An EWMH window manager announces itself with _NET_SUPPORTING_WM_CHECK on the root
    // window; the property change wakes us, so nothing polls on a timer.
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(c) != 0) {
        xcb_disconnect(c);
        throw std::runtime_error("cannot connect to " + display_);
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    const char* name = "_NET_SUPPORTING_WM_CHECK";
    auto* atomReply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t check = atomReply != nullptr ? atomReply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(atomReply);

    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool ready = false;
    while (!ready) {
        auto* property = xcb_get_property_reply(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
        ready = property != nullptr && xcb_get_property_value_length(property) == 4;
        std::free(property);
        if (ready) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || windowManager_->wait(std::chrono::milliseconds(0))) break;
        // Wait for any event (the property change among them); the reply waits above may
        // already have queued it.
        while (auto* event = xcb_poll_for_event(c)) std::free(event);
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 250)));
    }
    xcb_disconnect(c);
    if (!ready) throw std::runtime_error("openbox did not come up on " + display_ + "; see " + logDirectory_);
}

}  // namespace quillon::testing
