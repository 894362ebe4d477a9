/*
 * Keeps a failure's account code and derives its user-facing description from that code through
 * HostLoginMessage::text.
 */
#include "host/login/HostLoginFailure.h"

#include <utility>

#include "host/login/HostLoginMessage.h"

namespace quillon {

// description_ is built from code_, not from the moved-from parameter; this relies on code_ being
// declared before description_.
HostLoginFailure::HostLoginFailure(std::string code)
    : code_(std::move(code)), description_(HostLoginMessage::text(code_)) {}

}  // namespace quillon
