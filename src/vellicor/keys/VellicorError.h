#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace vellicor {

// The package's one error value. Callers branch on `code` only; `status` carries the HTTP
// status of an account-service answer or the secret store's status, and is 0 otherwise.
class VellicorError : public std::exception {
public:
    explicit VellicorError(std::string code, std::int64_t status = 0, std::optional<std::int64_t> reason = std::nullopt,
                           std::optional<std::string> detail = std::nullopt)
        : code_(std::move(code)), status_(status), reason_(reason), detail_(std::move(detail)) {}

    const std::string& code() const noexcept { return code_; }
    std::int64_t status() const noexcept { return status_; }
    const std::optional<std::int64_t>& reason() const noexcept { return reason_; }
    const std::optional<std::string>& detail() const noexcept { return detail_; }

    // The description is the code itself, nothing more.
    const char* what() const noexcept override { return code_.c_str(); }

    friend bool operator==(const VellicorError& a, const VellicorError& b) {
        return a.code_ == b.code_ && a.status_ == b.status_ && a.reason_ == b.reason_ && a.detail_ == b.detail_;
    }

private:
    std::string code_;
    std::int64_t status_;
    std::optional<std::int64_t> reason_;
    std::optional<std::string> detail_;
};

// True when `attempt()` returns, false when it throws a VellicorError: the "does this text read
// as one" question that each text parser answers next to its `parse`.
template <class Attempt>
bool succeeds(Attempt attempt) {
    try {
        attempt();
        return true;
    } catch (const VellicorError&) {
        return false;
    }
}

}  // namespace vellicor
