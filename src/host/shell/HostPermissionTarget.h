#pragma once

namespace quillon {

// The two settings panes the guide can open.
enum class HostPermissionTarget {
    screen,
    accessibility,
};

}  // namespace quillon
