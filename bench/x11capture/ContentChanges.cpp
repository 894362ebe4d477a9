#include "ContentChanges.h"

#include <algorithm>
#include <stdexcept>

#include <xcb/damage.h>

ContentChanges::ContentChanges(const std::string& display, std::uint32_t window, int width, int height)
    : connection_(quillon::platform::XcbConnection::open(display)) {
    xcb_connection_t* c = connection_->get();
    const auto* extension = connection_->extension(xcb_damage_id);
    if (extension == nullptr) throw std::runtime_error("the X server has no DAMAGE extension");
    const auto notify = static_cast<std::uint8_t>(extension->first_event + XCB_DAMAGE_NOTIFY);
    // The server speaks DAMAGE to a client only after it has asked for a version.
    free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    events_ = connection_->subscribe([this, notify, width, height](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7F) != notify) return;
        const auto& damage = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
        if (damage.area.x != 0 || damage.area.y != 0 || damage.area.width != width || damage.area.height != height)
            return;
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        seen_.push_back(now);
    });
    damage_ = xcb_generate_id(c);
    xcb_damage_create(c, damage_, window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    xcb_flush(c);
}

ContentChanges::~ContentChanges() {
    events_.reset();
    xcb_damage_destroy(connection_->get(), damage_);
    xcb_flush(connection_->get());
}

std::int64_t ContentChanges::between(Clock::time_point from, Clock::time_point to) const {
    std::lock_guard lock(mutex_);
    const auto first = std::upper_bound(seen_.begin(), seen_.end(), from);
    const auto last = std::upper_bound(seen_.begin(), seen_.end(), to);
    return last - first;
}
