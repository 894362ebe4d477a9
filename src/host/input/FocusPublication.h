#pragma once

#include <cstdint>
#include <optional>

#include "host/input/AccessibilityStatus.h"

namespace quillon {

// Asking an application that keeps its keyboard focus to itself to publish it, and what the
// asking depends on: whether a screen reader already makes applications publish it, and which
// launch of the application a pid names.
//
// Implementations report what the desktop says and decide nothing. Called on the main
// thread; no call may block for long.
class FocusPublication {
public:
    // Whether an application can be asked to publish its focus.
    enum class Readiness {
        unreachable,  // its element could not be prepared for the request
        notSettable,  // the query failed or the attribute cannot be written
        settable,
    };

    virtual ~FocusPublication() = default;

    // A screen reader is running; applications then publish their focus by themselves.
    virtual bool screenReaderEnabled() = 0;

    // An identity of the process's launch (its start time); none when there is no such
    // process or its start is unknown. Compared only for equality.
    virtual std::optional<std::int64_t> launchStamp(std::int32_t pid) = 0;

    // First whether the application can be asked, then the request itself.
    virtual Readiness readiness(std::int32_t pid) = 0;
    virtual AccessibilityStatus request(std::int32_t pid) = 0;
};

}  // namespace quillon
