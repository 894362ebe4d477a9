#pragma once

namespace quillon {

// This computer's standing with the user's account: admitted needs both the admitted marker
// and a device key; not admitted means a kept sign-in without them; signed out means neither.
enum class HostLoginState {
    signedOut,
    notAdmitted,
    admitted,
};

}  // namespace quillon
