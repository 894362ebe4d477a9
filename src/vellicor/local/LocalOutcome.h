#pragma once

#include <optional>

#include "vellicor/keys/Add.h"

namespace vellicor {

// What a pairing request ended with on the issuing side: the admission record received from
// the parent device, if one was accepted.
struct LocalOutcome {
    std::optional<Add> add;

    bool joined() const { return add.has_value(); }
    friend bool operator==(const LocalOutcome&, const LocalOutcome&) = default;
};

}  // namespace vellicor
