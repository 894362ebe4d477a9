#pragma once

#include <optional>
#include <string>

namespace quillon {

// The user's small preferences of the host, true/false values under text keys, kept across
// launches. Implementations are safe to call from any thread.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    // The stored value, or none when the key was never set (or the store cannot be read).
    virtual std::optional<bool> boolValue(const std::string& key) const = 0;
    // Stores the value for later launches; throws a HostFailure when it cannot be kept.
    virtual void setBool(const std::string& key, bool value) = 0;
};

}  // namespace quillon
