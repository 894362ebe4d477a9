#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "host/input/FocusPublication.h"

namespace quillon::testing {

// Scripted applications that may be asked to publish their focus; records the requests.
class FakeFocusPublication : public FocusPublication {
public:
    bool screenReader = false;
    std::map<std::int32_t, std::int64_t> launches;  // launchStamp per pid
    Readiness readinessAnswer = Readiness::notSettable;
    AccessibilityStatus requestStatus = AccessibilityStatus::success;
    // Runs inside readiness(), e.g. to relaunch the process under the same pid.
    std::function<void(std::int32_t)> duringReadiness;

    std::vector<std::int32_t> requests;

    bool screenReaderEnabled() override { return screenReader; }
    std::optional<std::int64_t> launchStamp(std::int32_t pid) override {
        auto it = launches.find(pid);
        if (it == launches.end()) return std::nullopt;
        return it->second;
    }
    Readiness readiness(std::int32_t pid) override {
        if (duringReadiness) duringReadiness(pid);
        return readinessAnswer;
    }
    AccessibilityStatus request(std::int32_t pid) override {
        requests.push_back(pid);
        return requestStatus;
    }
};

}  // namespace quillon::testing
