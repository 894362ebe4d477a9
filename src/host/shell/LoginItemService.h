#pragma once

namespace quillon {

// The system's record of whether the host starts when the user logs in: the one place that
// decides it (the host keeps no copy). Replaceable so that the launch-at-login logic runs
// against a stand-in in tests. Called on the main executor; the calls are short file or
// service operations.
class LoginItemService {
public:
    // The item's state as the system sees it.
    enum class Status {
        notRegistered,     // the host does not start at login
        enabled,           // the host starts at login
        requiresApproval,  // registered, but the user still has to allow it
        notFound,          // the item names a program that is not there any more
    };

    virtual ~LoginItemService() = default;

    // Reading the state never fails.
    virtual Status status() const = 0;
    // Registers the item; throws the system's failure (a HostFailure).
    virtual void registerItem() = 0;
    // Unregisters the item; throws the system's failure (a HostFailure).
    virtual void unregisterItem() = 0;
};

}  // namespace quillon
