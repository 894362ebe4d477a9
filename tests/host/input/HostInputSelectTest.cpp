#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <string>
#include <vector>

#include "InputWorld.h"
#include "runtime/Cancelled.h"
#include "runtime/Log.h"
#include "runtime/Task.h"

namespace quillon::testing {
namespace {

using Kind = InputEvent::Kind;
using Status = HostInputSelectionSystem::WindowLookup::Status;
using namespace std::chrono_literals;

constexpr std::int32_t otherPID = 777;
constexpr AccessibilityElement oldWindow{300};

// The fixture's window, not yet selected: another application is in front, a key is held
// from the former target, and the former target is in place.
class Select : public InputWorld {
protected:
    void prepare() override {
        execute({{"type", "key"}, {"code", "KeyA"}, {"action", "down"}});
        desktop->clearPosted();
        desktop->running.insert(otherPID);
        desktop->frontmost = otherPID;
        input->setTarget(HostInput::Target{"old", otherPID, "Old", DisplayRect{0, 0, 10, 10}, 5});
        input->setTargetWindow(oldWindow);
    }

    HostFailure selectFailure() {
        try {
            run(input->select(target()));
        } catch (const HostFailure& f) {
            return f;
        }
        ADD_FAILURE() << "select did not fail";
        return HostFailure("NONE", "");
    }

    void expectPreviousTarget() {
        ASSERT_TRUE(input->target());
        EXPECT_EQ(input->target()->id, "old");
        EXPECT_EQ(input->targetWindow(), oldWindow);
    }
    void expectSelected() {
        EXPECT_EQ(input->target(), target());
        EXPECT_EQ(input->targetWindow(), window);
    }
    void expectReleasedFirst() {
        ASSERT_FALSE(desktop->posted.empty());
        EXPECT_EQ(desktop->posted[0], InputEvent::key(KEY_A, false));
        EXPECT_TRUE(input->heldKeys().empty());
    }
};

TEST_F(Select, ReleasesActivatesRaisesAndCentresThePointer) {
    run(input->select(target()));
    expectSelected();
    EXPECT_EQ(desktop->activations, std::vector<std::int32_t>{pid});
    ASSERT_EQ(desktop->windowQueries.size(), 1u);
    EXPECT_EQ(desktop->windowQueries[0].pid, pid);
    EXPECT_EQ(desktop->windowQueries[0].title, "Report");
    EXPECT_EQ(desktop->windowQueries[0].frame, frame);
    EXPECT_TRUE(desktop->restored.empty());
    EXPECT_EQ(desktop->raised, std::vector<AccessibilityElement>{window});
    EXPECT_EQ(desktop->posted, (std::vector<InputEvent>{InputEvent::key(KEY_A, false),
                                                        InputEvent::mouse(Kind::mouseMoved, {600, 450}, 0)}));
    EXPECT_EQ(input->rejectionCommand(), (HostInput::RejectionLabel{InputRejection::Command::select, std::nullopt}));
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(Select, AnApplicationAlreadyInFrontIsNotActivatedAgain) {
    desktop->frontmost = pid;
    run(input->select(target()));
    expectSelected();
    EXPECT_TRUE(desktop->activations.empty());
}

TEST_F(Select, WaitsForTheApplicationToComeForward) {
    desktop->activationBringsToFront = false;
    clock.onSleep([this](auto) {
        if (clock.sleeps().size() == 3) desktop->frontmost = pid;
    });
    run(input->select(target()));
    expectSelected();
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::nanoseconds>(3, 50ms)));
}

TEST_F(Select, GivesUpWhenTheApplicationStaysBehind) {
    desktop->activationBringsToFront = false;
    auto failure = selectFailure();
    EXPECT_EQ(failure.code(), "FOREGROUND_DENIED");
    EXPECT_EQ(failure.diagnosticDetail(), "対象アプリを前面にできませんでした。");
    EXPECT_GE(clock.slept(), 1500ms);
    EXPECT_LT(clock.slept(), 1600ms);
    expectPreviousTarget();
    expectReleasedFirst();
}

TEST_F(Select, RefusedAtOnceWithoutARunningApplication) {
    desktop->running.erase(pid);
    auto failure = selectFailure();
    EXPECT_EQ(failure.code(), "FOREGROUND_DENIED");
    EXPECT_TRUE(clock.sleeps().empty());
    expectPreviousTarget();
}

TEST_F(Select, RefusedWithoutTrust) {
    desktop->isTrusted = false;
    auto failure = selectFailure();
    EXPECT_EQ(failure.code(), "ACCESSIBILITY_REQUIRED");
    EXPECT_EQ(failure.diagnosticDetail(), "入力にはQuillon Mac Hostのアクセシビリティ許可が必要です。");
    EXPECT_TRUE(desktop->activations.empty());
    expectPreviousTarget();
    expectReleasedFirst();
}

TEST_F(Select, WindowAndRaiseFailures) {
    struct Case {
        const char* name;
        std::function<void(FakeHostInputSelectionSystem&)> spoil;
        std::string code;
        std::string detail;
    };
    const std::vector<Case> cases{
        {"window list of the application unreadable",
         [](auto& d) {
             d.lookup = {Status::unavailable, std::nullopt};
         },
         "WINDOW_UNAVAILABLE", "対象アプリの窓を確認できませんでした。"},
        {"no single window fits",
         [](auto& d) {
             d.lookup = {Status::ambiguous, std::nullopt};
         },
         "WINDOW_AMBIGUOUS", "選んだ映像に対応するAX窓を一意に確認できません。"},
        {"minimised and not restorable",
         [](auto& d) {
             d.minimizedWindows.insert(window);
             d.restoreCode = -25200;
         },
         "WINDOW_MINIMIZED", "最小化された窓を復元できませんでした。"},
        {"raise refused", [](auto& d) { d.raiseCode = -25200; }, "FOREGROUND_DENIED",
         "対象ウィンドウを前面にできませんでした。"},
    };
    for (const auto& c : cases) {
        reset();
        c.spoil(*desktop);
        auto failure = selectFailure();
        EXPECT_EQ(failure.code(), c.code) << c.name;
        EXPECT_EQ(failure.diagnosticDetail(), c.detail) << c.name;
        expectPreviousTarget();
        expectReleasedFirst();
    }
}

TEST_F(Select, AMinimisedWindowIsRestoredAndRaised) {
    desktop->minimizedWindows.insert(window);
    run(input->select(target()));
    expectSelected();
    EXPECT_EQ(desktop->restored, std::vector<AccessibilityElement>{window});
    EXPECT_EQ(desktop->raised, std::vector<AccessibilityElement>{window});
}

TEST_F(Select, AWindowWithoutARaiseActionIsFine) {
    desktop->raiseCode = HostInputSelectionSystem::errorAttributeUnsupported;
    run(input->select(target()));
    expectSelected();
}

TEST_F(Select, ACoveredCentreIsRetriedForHalfASecondThenSkipped) {
    runtime::log::CapturedLog log;
    desktop->windows = std::vector<WindowListRow>{cover(5, 1, 1.0), targetRow()};
    run(input->select(target()));
    expectSelected();
    EXPECT_GE(clock.slept(), 500ms);
    EXPECT_LT(clock.slept(), 550ms);
    EXPECT_EQ(postedKinds(), std::vector<Kind>{Kind::keyUp}) << "the pointer stays where it was";
    EXPECT_EQ(log.lines("Input"), std::vector<std::string>{"selection cursor skipped: WINDOW_OBSCURED"});
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.size(), clock.sleeps().size() + 1) << "selection refusals are never coalesced";
    for (const auto& r : reported) {
        EXPECT_EQ(r.command, InputRejection::Command::select);
        EXPECT_EQ(r.stage, InputRejection::Stage::otherWindowOnTop);
    }
}

TEST_F(Select, ACentreThatClearsIsReached) {
    runtime::log::CapturedLog log;
    desktop->windows = std::vector<WindowListRow>{cover(5, 1, 1.0), targetRow()};
    clock.onSleep([this](auto) {
        if (clock.sleeps().size() == 2) desktop->windows = std::vector<WindowListRow>{targetRow()};
    });
    run(input->select(target()));
    expectSelected();
    EXPECT_EQ(desktop->posted.back(), InputEvent::mouse(Kind::mouseMoved, {600, 450}, 0));
    EXPECT_TRUE(log.lines("Input").empty());
}

TEST_F(Select, OtherCentreRefusalsThatInvalidateHeldInputAreNotRetried) {
    struct Case {
        const char* name;
        std::function<void(FakeHostInputSelectionSystem&)> spoil;
        std::string code;
    };
    const std::vector<Case> cases{
        {"another application took the front",
         [](auto& d) { d.afterRaise = [&d](AccessibilityElement) { d.frontmost = otherPID; }; }, "FOREGROUND_DENIED"},
        {"the element under the centre is another window's",
         [](auto& d) {
             d.hit = {0, AccessibilityElement{99}};
         },
         "WINDOW_AMBIGUOUS"},
        {"the hit test failed",
         [](auto& d) {
             d.hit = {-25204, std::nullopt};
         },
         "WINDOW_UNAVAILABLE"},
    };
    for (const auto& c : cases) {
        reset();
        runtime::log::CapturedLog log;
        c.spoil(*desktop);
        run(input->select(target()));
        expectSelected();
        EXPECT_TRUE(clock.sleeps().empty()) << c.name;
        EXPECT_EQ(log.lines("Input"), std::vector<std::string>{"selection cursor skipped: " + c.code}) << c.name;
    }
}

TEST_F(Select, ACentreRefusalThatKeepsHeldInputFailsTheSelectionButKeepsTheTarget) {
    desktop->failingKinds = {Kind::mouseMoved};
    auto failure = selectFailure();
    EXPECT_EQ(failure.code(), "INPUT_DENIED");
    expectSelected();
}

runtime::Awaitable<void> selectInto(HostInput* input, HostInput::Target target) { co_await input->select(target); }

runtime::Awaitable<void> awaitOutcome(runtime::Task<void> task, std::exception_ptr* error, bool* done) {
    try {
        co_await task.value();
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

TEST_F(Select, ACancelledSelectionStopsWaitingAndKeepsThePreviousTarget) {
    desktop->activationBringsToFront = false;
    asio::io_context ctx;
    runtime::Task<void> task;
    clock.onSleep([&](auto) {
        if (clock.sleeps().size() == 2) task.cancel();
    });
    task = runtime::Task<void>::spawn(ctx.get_executor(), selectInto(input.get(), target()));
    std::exception_ptr error;
    bool done = false;
    asio::co_spawn(ctx, awaitOutcome(task, &error, &done), asio::detached);
    ctx.run_for(10s);
    ASSERT_TRUE(done);
    EXPECT_TRUE(error && runtime::isCancellation(error));
    EXPECT_LT(clock.slept(), 1500ms);
    expectPreviousTarget();
}

// --- a recovery's check of the window ----------------------------------------------------------

TEST_F(Select, RecoveryWindowIsValidatedWithoutTouchingAnything) {
    EXPECT_EQ(input->validatedRecoveryWindow(target()), window);
    expectPreviousTarget();
    EXPECT_TRUE(desktop->activations.empty());
    EXPECT_TRUE(desktop->raised.empty());
    EXPECT_TRUE(desktop->posted.empty());
    EXPECT_FALSE(input->heldKeys().empty());
}

TEST_F(Select, RecoveryWindowFailures) {
    struct Case {
        const char* name;
        std::function<void(FakeHostInputSelectionSystem&)> spoil;
        std::string code;
        std::string detail;
    };
    const std::vector<Case> cases{
        {"not trusted", [](auto& d) { d.isTrusted = false; }, "ACCESSIBILITY_REQUIRED",
         "入力にはQuillon Mac Hostのアクセシビリティ許可が必要です。"},
        {"minimised", [](auto& d) { d.minimizedWindows.insert(window); }, "WINDOW_MINIMIZED",
         "元のウィンドウが最小化されました。"},
        {"ambiguous",
         [](auto& d) {
             d.lookup = {Status::ambiguous, std::nullopt};
         },
         "WINDOW_AMBIGUOUS", "選んだ映像に対応するAX窓を一意に確認できません。"},
    };
    for (const auto& c : cases) {
        reset();
        c.spoil(*desktop);
        auto failure = failureOf([&] { input->validatedRecoveryWindow(target()); });
        EXPECT_EQ(failure.code(), c.code) << c.name;
        EXPECT_EQ(failure.diagnosticDetail(), c.detail) << c.name;
        EXPECT_TRUE(desktop->restored.empty()) << c.name << ": a minimised window stays minimised";
    }
}

}  // namespace
}  // namespace quillon::testing
