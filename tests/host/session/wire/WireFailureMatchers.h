#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/core/HostFailure.h"

namespace testsupport {

// Runs `action` and checks that it throws a HostFailure with `code` and `detail`.
inline ::testing::AssertionResult throwsHostFailure(const std::function<void()>& action, const std::string& code,
                                                    const std::string& detail) {
    try {
        action();
    } catch (const quillon::HostFailure& failure) {
        if (failure.code() == code && failure.diagnosticDetail() == detail) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "threw " << failure.code() << " / " << failure.diagnosticDetail() << ", wanted " << code << " / "
               << detail;
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "threw another error: " << e.what();
    }
    return ::testing::AssertionFailure() << "did not throw";
}

}  // namespace testsupport
