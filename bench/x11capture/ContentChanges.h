#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/x11/XcbConnection.h"

// The moments a window's content changed, seen by a client of its own: a damage object that
// reports every drawing request's rectangle, of which only those covering the whole window
// count. The test window repaints itself whole once per animation frame, so each of those is
// one content change, however many smaller drawings follow it.
class ContentChanges {
public:
    using Clock = std::chrono::steady_clock;

    ContentChanges(const std::string& display, std::uint32_t window, int width, int height);
    ~ContentChanges();
    ContentChanges(const ContentChanges&) = delete;
    ContentChanges& operator=(const ContentChanges&) = delete;

    // Changes seen after `from` and no later than `to`.
    std::int64_t between(Clock::time_point from, Clock::time_point to) const;

private:
    std::shared_ptr<quillon::platform::XcbConnection> connection_;
    std::uint32_t damage_ = 0;
    quillon::platform::XcbConnection::Subscription events_;
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> seen_;
};
