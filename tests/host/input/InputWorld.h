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
#include "host/input/TargetProof.h"
#include "host/session/ControlCommand.h"
#include "runtime/Asio.h"
#include "support/common/Await.h"
#include "support/common/ManualClock.h"
#include "support/input/FakeDesktop.h"

namespace quillon::testing {

using testsupport::ManualClock;

constexpr auto kOk = AccessibilityStatus::success;

// One application (pid 4242) with one window (number 77, "Report") at (100, 200) 1000 × 500,
// already the input target, on a desktop where every check passes. Tests spoil the desktop as
// needed. `input` is the object under test; `proof` is a TargetProof on the same desktop with
// the same target, for the checks on their own.
class InputWorld : public ::testing::Test {
protected:
    static constexpr std::int32_t kPid = 4242;
    static constexpr std::uint32_t kNumber = 77;
    static constexpr DisplayRect kFrame{100, 200, 1000, 500};
    static constexpr AccessibilityElement kWindow{1};
    static constexpr AccessibilityElement kContent{2};

    std::unique_ptr<FakeDesktop> desktop;
    ManualClock clock;
    std::unique_ptr<HostInput> input;
    std::unique_ptr<TargetProof> proof;
    std::vector<InputRejection> reported;

    HostInput::Target target() const { return HostInput::Target{"w-1", kPid, "Report", kFrame, kNumber}; }

    void SetUp() override { reset(); }

    // A fresh desktop, clock and objects, staged as above; table tests call it per case.
    void reset() {
        desktop = std::make_unique<FakeDesktop>();
        clock = ManualClock();
        input = std::make_unique<HostInput>(desktop->system(), clock.monotonic(), clock.sleeper());
        proof = std::make_unique<TargetProof>(desktop->stack, desktop->queries, desktop->focus);
        reported.clear();
        desktop->showWindow(kPid, kNumber, kFrame, kWindow, kContent, "Report");
        input->setRecordRejection([this](const InputRejection& r) { reported.push_back(r); });
        input->setTarget(target());
        input->setTargetWindow(kWindow);
        proof->setRecordRejection([this](const InputRejection& r) { reported.push_back(r); });
        proof->setTarget(target());
        proof->setTargetWindow(kWindow);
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

    // What `releaseAll` posts now, which tells what is held; the posted events are forgotten
    // first.
    std::vector<InputEvent> released() {
        desktop->events->clearPosted();
        input->releaseAll();
        return desktop->events->posted;
    }

    // A row covering the whole frame, in front of the target.
    static WindowListRow cover(std::uint32_t coverNumber, std::int32_t coverPID, double alpha = 1.0,
                               std::int64_t layer = 0) {
        return WindowListRow{DisplayRect{0, 0, 4000, 3000}, layer, alpha, coverNumber, coverPID};
    }
    WindowListRow targetRow() const { return WindowListRow{kFrame, 0, 1.0, kNumber, kPid}; }

    // Runs a coroutine of the input object to its end on a fresh context; rethrows its error.
    template <class T>
    T run(runtime::Awaitable<T> body) {
        asio::io_context ctx;
        return testsupport::await(ctx, std::move(body), std::chrono::seconds(10));
    }

    std::vector<InputEvent::Kind> postedKinds() const { return desktop->events->postedKinds(); }
};

}  // namespace quillon::testing
