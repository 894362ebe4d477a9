#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/core/HostFailure.h"

namespace quillon::testing {

// The HostFailure a call throws, or none (other errors pass through).
template <class F>
std::optional<HostFailure> failureOf(F&& f) {
    try {
        f();
    } catch (const HostFailure& failure) {
        return failure;
    }
    return std::nullopt;
}

// Checks that a call throws a HostFailure with `code` and the diagnostic `detail`.
template <class F>
void expectFailure(F&& f, const std::string& code, const std::string& detail) {
    try {
        f();
        ADD_FAILURE() << "no failure, expected " << code;
    } catch (const HostFailure& failure) {
        EXPECT_EQ(failure.code(), code);
        EXPECT_EQ(failure.diagnosticDetail(), detail);
    }
}

}  // namespace quillon::testing
