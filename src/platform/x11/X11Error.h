#pragma once

#include <stdexcept>
#include <string>

namespace quillon::platform {

// A failure of the X11 layer that no seam answer covers: the display cannot be opened, an
// extension is missing, the connection broke.
class X11Error : public std::runtime_error {
public:
    explicit X11Error(const std::string& description) : std::runtime_error(description) {}
};

}  // namespace quillon::platform
