#pragma once

#include <system_error>
#include <utility>

namespace quillon::platform {

// Sole owner of one file descriptor; closes it when dropped.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }

    // Closes the descriptor now and reports how the close went. The descriptor is gone
    // afterwards whatever the result (retrying a failed close is unsafe on Linux).
    std::error_code close() noexcept;

    // Closes and ignores the result.
    void reset() noexcept { (void)close(); }

private:
    int fd_ = -1;
};

}  // namespace quillon::platform
