#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/HostFailure.h"
#include "host/input/HostInput.h"
#include "host/session/ControlCommand.h"
#include "runtime/Asio.h"
#include "support/common/Await.h"
#include "support/input/FakeHostInputSelectionSystem.h"
#include "support/input/ManualClock.h"

namespace quillon::testing {

// One application (pid 4242) with one window (number 77) at (100, 200) 1000 × 500, already
// the input target, on a desktop where every check passes. Tests spoil the desktop as needed.
class InputWorld : public ::testing::Test {
protected:
    static constexpr std::int32_t pid = 4242;
    static constexpr std::uint32_t number = 77;
    static constexpr DisplayRect frame{100, 200, 1000, 500};
    static constexpr AccessibilityElement window{1};
    static constexpr AccessibilityElement content{2};

    std::shared_ptr<FakeHostInputSelectionSystem> desktop;
    ManualClock clock;
    std::unique_ptr<HostInput> input;
    std::vector<InputRejection> reported;

    HostInput::Target target() const { return HostInput::Target{"w-1", pid, "Report", frame, number}; }

    void SetUp() override { reset(); }

    // A fresh desktop, clock and input object, staged as above; table tests call it per case.
    void reset() {
        desktop = std::make_shared<FakeHostInputSelectionSystem>();
        clock = ManualClock();
        input = std::make_unique<HostInput>(desktop, clock.monotonic(), clock.sleeper());
        reported.clear();
        desktop->showWindow(pid, number, frame, window, content);
        input->setRecordRejection([this](const InputRejection& r) { reported.push_back(r); });
        input->setTarget(target());
        input->setTargetWindow(window);
        prepare();
    }

    // Further staging of a fixture, run by every reset.
    virtual void prepare() {}

    static ControlCommand command(nlohmann::json values) { return ControlCommand(std::move(values)); }

    // The failure `action` throws; fails the test when it throws none or another kind.
    static HostFailure failureOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const HostFailure& f) {
            return f;
        }
        ADD_FAILURE() << "no HostFailure thrown";
        return HostFailure("NONE", "");
    }

    HostFailure executeFailure(nlohmann::json values) {
        auto cmd = command(std::move(values));
        return failureOf([&] { input->execute(cmd); });
    }

    void execute(nlohmann::json values) { input->execute(command(std::move(values))); }

    // A row covering the whole frame, in front of the target.
    static WindowListRow cover(std::uint32_t coverNumber, std::int32_t coverPID, double alpha = 1.0,
                               std::int64_t layer = 0) {
        return WindowListRow{DisplayRect{0, 0, 4000, 3000}, layer, alpha, coverNumber, coverPID};
    }
    WindowListRow targetRow() const { return WindowListRow{frame, 0, 1.0, number, pid}; }

    // Runs a coroutine of the input object to its end on a fresh context; rethrows its error.
    template <class T>
    T run(runtime::Awaitable<T> body) {
        asio::io_context ctx;
        return testsupport::await(ctx, std::move(body), std::chrono::seconds(10));
    }

    std::vector<InputEvent::Kind> postedKinds() const {
        std::vector<InputEvent::Kind> kinds;
        for (const auto& e : desktop->posted) kinds.push_back(e.kind);
        return kinds;
    }
};

}  // namespace quillon::testing
