#include "platform/x11/X11WindowStack.h"

#include <utility>

namespace quillon::platform {

X11WindowStack::X11WindowStack(std::shared_ptr<X11ClientWindows> windows) : windows_(std::move(windows)) {}

std::optional<std::int32_t> X11WindowStack::frontmostPID() { return windows_->activePID(); }

std::optional<std::vector<WindowListRow>> X11WindowStack::onScreenWindows() {
    const auto clients = windows_->stack();
    if (!clients) return std::nullopt;
    std::vector<WindowListRow> rows;
    for (const auto& client : *clients) {
        if (!client.viewable || client.minimized()) continue;
        WindowListRow row;
        row.bounds = client.outerFrame;
        row.layer = client.layer;
        row.alpha = client.opacity.value_or(1.0);
        row.number = client.window;
        row.ownerPID = client.pid;
        rows.push_back(row);
    }
    return rows;
}

}  // namespace quillon::platform
