#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/core/HostFailure.h"

namespace testsupport {

// The detail with which both the key scanner and the decoder refuse a repeated key.
inline const std::string kRepeated = "通信メッセージの項目が重複しています。";

// Names each case of a parameterised suite after its `label`.
inline constexpr auto labelOf = [](const auto& info) { return info.param.label; };

// Runs `action` and checks that it throws a HostFailure with `code` and `detail`.
inline ::testing::AssertionResult throwsHostFailure(const std::function<void()>& action, const std::string& code,
                                                    const std::string& detail) {
    try {
        action();
    } catch (const quillon::HostFailure& failure) {
        if (failure.code() == code && failure.diagnosticDetail() == detail) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "threw " << failure.code() << " / " << failure.diagnosticDetail()
                                             << ", wanted " << code << " / " << detail;
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "threw another error: " << e.what();
    }
    return ::testing::AssertionFailure() << "did not throw";
}

}  // namespace testsupport
