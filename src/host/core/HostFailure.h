#pragma once

#include <exception>
#include <string>

namespace quillon {

// The host's one error value: a stable UPPER_SNAKE code, the text meant for the user, and the
// Japanese sentence written where the failure happened.
class HostFailure : public std::exception {
public:
    // The raising convention: the message is built by HostL10n from the code and the detail,
    // with the language test made afresh for this failure.
    HostFailure(std::string code, std::string diagnosticDetail);

    // A failure whose message is already known (decoded, or built for another language).
    static HostFailure withMessage(std::string code, std::string message, std::string diagnosticDetail);

    const std::string& code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    const std::string& diagnosticDetail() const noexcept { return diagnosticDetail_; }

    // The description is the user message unchanged.
    const char* what() const noexcept override { return message_.c_str(); }

    // True for the codes after which every held key and mouse button must be released.
    bool invalidatesHeldInput() const noexcept;

private:
    HostFailure() = default;

    std::string code_;
    std::string message_;
    std::string diagnosticDetail_;
};

}  // namespace quillon
