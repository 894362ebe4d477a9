#pragma once

#include <string>

#include <gtest/gtest.h>

#include "host/core/HostFailure.h"

namespace quillon::testing {

// Runs `action` and checks that it throws a HostFailure with `code` and, unless `detail` is
// empty, that detail.
template <class F>
void expectHostFailure(F&& action, const std::string& code, const std::string& detail = {}) {
    try {
        action();
        ADD_FAILURE() << "no failure, expected " << code;
    } catch (const HostFailure& failure) {
        EXPECT_EQ(failure.code(), code);
        if (!detail.empty()) {
            EXPECT_EQ(failure.diagnosticDetail(), detail);
        }
    }
}

}  // namespace quillon::testing
