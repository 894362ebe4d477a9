// The user in front of the screen, for the system tests: finds a top-level window by its title,
// reads what the screen shows of it, finds its buttons there and clicks them with XTEST, all
// from outside the process that owns the window.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace quillon::systemtest {

class PanelDriver {
public:
    // Throws std::runtime_error when the display cannot be opened or has no XTEST.
    explicit PanelDriver(const std::string& display);
    ~PanelDriver();
    PanelDriver(const PanelDriver&) = delete;
    PanelDriver& operator=(const PanelDriver&) = delete;

    // The managed window whose title is `title`, once it is mapped; none within `bound`.
    std::optional<std::uint32_t> waitForWindow(const std::string& title, std::chrono::milliseconds bound);

    // The active window once it is a dialog of `window` (transient for it); none within `bound`.
    std::optional<std::uint32_t> waitForDialogOf(std::uint32_t window, std::chrono::milliseconds bound);

    // Minimises the window as a taskbar does (ICCCM's WM_CHANGE_STATE to the window manager) and
    // waits until it is unmapped; false when it stays on screen past `bound`.
    bool minimise(std::uint32_t window, std::chrono::milliseconds bound);

    // Waits until the window is mapped and the window manager names it the active one.
    bool waitUntilActive(std::uint32_t window, std::chrono::milliseconds bound);

    // Brings the window to the front as the active window, as a click on it does, and waits
    // until the window manager says it is (_NET_ACTIVE_WINDOW names it, it tops the stacking
    // list): what the screen shows of it is then all of it, and a click lands on it. False when
    // that did not happen within `bound`.
    bool bringToFront(std::uint32_t window, std::chrono::milliseconds bound);

    // What the screen shows of the window: rows of RGB pixels.
    struct Picture {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> rgb;
    };
    std::optional<Picture> picture(std::uint32_t window);
    static bool save(const Picture& picture, const std::filesystem::path& file);  // binary PPM

    // What the screen shows of the window, saved; false when it cannot be read.
    bool grab(std::uint32_t window, const std::filesystem::path& file);

    // The push buttons and tool buttons in the picture, top to bottom and left to right: the
    // boxes drawn in the frame colour of the desktop's widget style (grey, or blue while focused).
    struct Box {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Box&) const = default;
    };
    static std::vector<Box> controls(const Picture& picture);

    // Where the window is on the screen (root coordinates), and the screen itself; none when the
    // window is gone.
    std::optional<Box> placement(std::uint32_t window);
    Box screen();

    // Clicks the middle of `box`, given in the window's coordinates.
    void click(std::uint32_t window, const Box& box);

    // The text of the first QR code that zbarimg finds in the image, or none.
    static std::optional<std::string> decodeQR(const std::filesystem::path& image);

private:
    void sync();

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
};

}  // namespace quillon::systemtest
