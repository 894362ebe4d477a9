#pragma once

#include <exception>
#include <string>

namespace quillon {

// A failure of signing out (or of reading the login state afterwards), known only by its
// account code; its description is the code's user sentence (HostLoginMessage::text).
class HostLoginFailure : public std::exception {
public:
    explicit HostLoginFailure(std::string code);

    const std::string& code() const noexcept { return code_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string code_;
    std::string description_;
};

}  // namespace quillon
