#pragma once

#include <functional>
#include <string>

#include "vellicor/keys/VellicorError.h"

namespace teamtest {

// The code of the VellicorError that `f` throws, or "" when it throws none.
inline std::string codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const vellicor::VellicorError& e) {
        return e.code();
    }
    return "";
}

}  // namespace teamtest
