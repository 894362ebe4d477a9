#pragma once

#include <stdexcept>
#include <string>

namespace quillon {

// A refusal of the platform's window stream. Its description is the platform's own text.
class WindowStreamError : public std::runtime_error {
public:
    enum class Kind {
        failed,          // the operation could not be done
        alreadyStopped,  // stopping a stream that had already stopped by itself
    };

    WindowStreamError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

}  // namespace quillon
