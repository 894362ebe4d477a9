#pragma once

#include <chrono>
#include <utility>

#include "runtime/Clock.h"

namespace quillon {

// When the viewer last confirmed contact. Held keys and buttons must not outlive a viewer
// that went silent, so they are released once this is `kReleaseAfter` old.
class HeldInputLease {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr std::chrono::steady_clock::duration kReleaseAfter = std::chrono::seconds(2);

    explicit HeldInputLease(runtime::MonotonicNow now = runtime::monotonicNow)
        : now_(std::move(now)), lastContact_(now_()) {}

    TimePoint now() const { return now_(); }
    TimePoint lastContact() const { return lastContact_; }
    void setLastContact(TimePoint at) { lastContact_ = at; }
    void refresh() { lastContact_ = now_(); }

    // True once `kReleaseAfter` or more has passed since the last contact.
    bool expired() const { return now_() - lastContact_ >= kReleaseAfter; }

private:
    runtime::MonotonicNow now_;
    TimePoint lastContact_;
};

}  // namespace quillon
