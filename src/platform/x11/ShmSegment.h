#pragma once

#include <cstddef>
#include <cstdint>

#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace quillon::platform {

// A shared-memory segment attached both to this process and to the X server, which writes
// images straight into it (MIT-SHM). The segment is marked for removal as soon as the server
// has attached it, so it disappears with the last user even if this process dies.
class ShmSegment {
public:
    // Throws X11Error when the segment cannot be made or the server refuses it.
    ShmSegment(xcb_connection_t* connection, std::size_t size);
    ~ShmSegment();
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    xcb_shm_seg_t id() const noexcept { return segment_; }
    std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    xcb_connection_t* connection_;
    std::size_t size_;
    std::uint8_t* data_ = nullptr;
    xcb_shm_seg_t segment_ = 0;
};

}  // namespace quillon::platform
