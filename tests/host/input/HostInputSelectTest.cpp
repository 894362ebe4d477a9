/*
 * Tests how the host input selects a new target window: it releases held keys, brings the
 * application and its window forward, and moves the pointer to the window's centre. Every test
 * starts from `prepare`, where another application is in front, key A is still held and an old
 * target is set. Failures must leave that old target in place, usually after the held key has been
 * released. The tests also cover finding the application's window again by its listed title and
 * frame, and the check a recovery makes, which must not change anything.
 */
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
using namespace std::chrono_literals;

// Process id of the application that is in front before each selection; `FOREGROUND_DENIED` cases
// make it take the front again.
constexpr std::int32_t kOtherPID = 777;
constexpr AccessibilityElement kOldWindow{300};

// The fixture's window, not yet selected: another application is in front, a key is held
// from the former target, and the former target is in place.
class Select : public InputWorld {
protected:
    // Presses key A, then clears the posted events so that later checks of `posted` see only what
    // `select` itself sends. The key stays held, so `select` has something to release.
    void prepare() override {
        execute({{"type", "key"}, {"code", "KeyA"}, {"action", "down"}});
        desktop->events->clearPosted();
        desktop->activation->running.insert(kOtherPID);
        desktop->stack->frontmost = kOtherPID;
        input->setTarget(HostInput::Target{"old", kOtherPID, "Old", DisplayRect{0, 0, 10, 10}, 5});
        input->setTargetWindow(kOldWindow);
    }

    // Returns the `HostFailure` that `select` throws. If it does not throw, the test fails and the
    // `NONE` code makes any later code comparison fail too.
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
        EXPECT_EQ(input->targetWindow(), kOldWindow);
    }
    void expectSelected() {
        EXPECT_EQ(input->target(), target());
        EXPECT_EQ(input->targetWindow(), kWindow);
    }
    // Even a failing selection first posts key A up, and after that nothing is left to release.
    void expectReleasedFirst() {
        ASSERT_FALSE(desktop->events->posted.empty());
        EXPECT_EQ(desktop->events->posted[0], InputEvent::key(KEY_A, false));
        EXPECT_TRUE(released().empty());
    }
};

// The pointer goes to 600,450, the centre of the target frame (for a frame at 100,200 sized 1000
// by 500: 100+500 and 200+250). Nothing sleeps, because activating brings the application forward
// at once.
TEST_F(Select, ReleasesActivatesRaisesAndCentresThePointer) {
    run(input->select(target()));
    expectSelected();
    EXPECT_EQ(desktop->activation->activations, std::vector<std::int32_t>{kPid});
    EXPECT_TRUE(desktop->activation->restored.empty());
    EXPECT_EQ(desktop->activation->raised, std::vector<AccessibilityElement>{kWindow});
    EXPECT_EQ(desktop->events->posted, (std::vector<InputEvent>{InputEvent::key(KEY_A, false),
                                                                InputEvent::mouse(Kind::mouseMoved, {600, 450}, 0)}));
    EXPECT_TRUE(clock.sleeps().empty());
}

// The application's windows: the target window (1) and, where a case says so, a second one.
struct LookupCase {
    const char* name;
    std::optional<std::string> otherTitle;
    std::optional<DisplayRect> otherFrame;
    DisplayRect targetFrame;
    std::string targetTitle;
    // An empty `found` means the lookup must fail with `WINDOW_AMBIGUOUS` instead of returning a
    // window.
    std::optional<AccessibilityElement> found;  // none: "WINDOW_AMBIGUOUS"
};

TEST_F(Select, TheWindowIsFoundAgainByItsListedTitleAndFrame) {
    const AccessibilityElement other{9};
    const DisplayRect near{102, 198, 998, 502};  // 2 points off on every side
    // Only x moves, to 102.01. That is 0.01 further from the frame than `near`, which is still
    // accepted, so this case marks the edge of the tolerance.
    const DisplayRect off{102.01, 200, 1000, 500};
    const std::vector<LookupCase> cases{
        {"alone", std::nullopt, std::nullopt, kFrame, "Report", kWindow},
        {"alone, title changed", std::nullopt, std::nullopt, kFrame, "Report (edited)", kWindow},
        {"alone, within the tolerance", std::nullopt, std::nullopt, near, "Report", kWindow},
        {"alone, beyond the tolerance", std::nullopt, std::nullopt, off, "Report", std::nullopt},
        {"alone, without area", std::nullopt, std::nullopt, DisplayRect{100, 200, 0, 500}, "Report", std::nullopt},
        {"twin frames, told apart by title", "Draft", kFrame, kFrame, "Report", kWindow},
        {"twin frames and titles", "Report", kFrame, kFrame, "Report", std::nullopt},
        {"twin frames, neither title fits", "Draft", kFrame, kFrame, "Notes", std::nullopt},
        {"another window elsewhere", "Report", DisplayRect{0, 0, 300, 300}, kFrame, "Report", kWindow},
        {"another window without a frame", "Report", std::nullopt, kFrame, "Report", kWindow},
    };
    // Each case is checked by the recovery lookup, which uses the same title-and-frame matching as
    // `select` but changes nothing.
    for (const auto& c : cases) {
        reset();
        desktop->queries->frames[kWindow] = c.targetFrame;
        desktop->queries->titles[kWindow] = c.targetTitle;
        // A second window is listed only when the case gives it a title or a frame. Its missing
        // title or frame then stays unset, so the case covers a window that cannot be compared.
        if (c.otherTitle || c.otherFrame) {
            desktop->queries->applicationWindows[kPid].windows->push_back(other);
            if (c.otherTitle) desktop->queries->titles[other] = *c.otherTitle;
            if (c.otherFrame) desktop->queries->frames[other] = *c.otherFrame;
        }
        if (c.found) {
            EXPECT_EQ(input->validatedRecoveryWindow(target()), *c.found) << c.name;
            // Cases that expect a window stop here. The rest must throw.
            continue;
        }
        auto failure = failureOf([&] { input->validatedRecoveryWindow(target()); });
        EXPECT_EQ(failure.code(), "WINDOW_AMBIGUOUS") << c.name;
    }
}

TEST_F(Select, AnApplicationAlreadyInFrontIsNotActivatedAgain) {
    desktop->stack->frontmost = kPid;
    run(input->select(target()));
    expectSelected();
    EXPECT_TRUE(desktop->activation->activations.empty());
}

// On each poll sleep the hook checks the count. The application comes forward after the third
// sleep, so exactly three intervals of `kPollInterval` are recorded.
TEST_F(Select, WaitsForTheApplicationToComeForward) {
    desktop->activation->activationBringsToFront = false;
    clock.onSleep([this](auto) {
        if (clock.sleeps().size() == 3) desktop->stack->frontmost = kPid;
    });
    run(input->select(target()));
    expectSelected();
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::nanoseconds>(3, WindowRaising::kPollInterval)));
}

TEST_F(Select, GivesUpWhenTheApplicationStaysBehind) {
    desktop->activation->activationBringsToFront = false;
    auto failure = selectFailure();
    EXPECT_EQ(failure.code(), "FOREGROUND_DENIED");
    EXPECT_EQ(failure.diagnosticDetail(), "対象アプリを前面にできませんでした。");
    // The wait for the application is bounded at 1.5 seconds. The upper bound allows less than one
    // extra poll interval of overshoot.
    EXPECT_GE(clock.slept(), 1500ms);
    EXPECT_LT(clock.slept(), 1600ms);
    expectPreviousTarget();
    expectReleasedFirst();
}

// A process that is not running is refused before any wait, so no sleep is recorded.
TEST_F(Select, RefusedAtOnceWithoutARunningApplication) {
    desktop->activation->running.erase(kPid);
    auto failure = selectFailure();
    EXPECT_EQ(failure.code(), "FOREGROUND_DENIED");
    EXPECT_TRUE(clock.sleeps().empty());
    expectPreviousTarget();
}

TEST_F(Select, RefusedWithoutTrust) {
    desktop->events->isTrusted = false;
    auto failure = selectFailure();
    EXPECT_EQ(failure.code(), "ACCESSIBILITY_REQUIRED");
    EXPECT_EQ(failure.diagnosticDetail(), "入力にはQuillon Mac Hostのアクセシビリティ許可が必要です。");
    EXPECT_TRUE(desktop->activation->activations.empty());
    expectPreviousTarget();
    expectReleasedFirst();
}

// Each case damages one thing about the window or the raise. `select` must fail with the given
// code and text and keep the old target, yet it still releases the held key first.
TEST_F(Select, WindowAndRaiseFailures) {
    struct Case {
        const char* name;
        std::function<void(FakeDesktop&)> spoil;
        std::string code;
        std::string detail;
    };
    const std::vector<Case> cases{
        {"window list of the application unreadable",
         [](auto& d) {
             d.queries->applicationWindows[kPid] = {AccessibilityStatus::cannotComplete, std::nullopt};
         },
         "WINDOW_UNAVAILABLE", "対象アプリの窓を確認できませんでした。"},
        {"window list of the application not a list",
         [](auto& d) {
             d.queries->applicationWindows[kPid] = {kOk, std::nullopt};
         },
         "WINDOW_UNAVAILABLE", "対象アプリの窓を確認できませんでした。"},
        {"no single window fits",
         [](auto& d) {
             d.queries->frames[kWindow] = DisplayRect{0, 0, 10, 10};
         },
         "WINDOW_AMBIGUOUS", "選んだ映像に対応するAX窓を一意に確認できません。"},
        {"minimised and not restorable",
         [](auto& d) {
             d.queries->minimizedWindows.insert(kWindow);
             d.activation->restoreStatus = AccessibilityStatus::failure;
         },
         "WINDOW_MINIMIZED", "最小化された窓を復元できませんでした。"},
        {"raise refused", [](auto& d) { d.activation->raiseStatus = AccessibilityStatus::failure; },
         "FOREGROUND_DENIED", "対象ウィンドウを前面にできませんでした。"},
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
    desktop->queries->minimizedWindows.insert(kWindow);
    run(input->select(target()));
    expectSelected();
    EXPECT_EQ(desktop->activation->restored, std::vector<AccessibilityElement>{kWindow});
    EXPECT_EQ(desktop->activation->raised, std::vector<AccessibilityElement>{kWindow});
}

// An `unsupported` raise counts as success, unlike `failure`, which is refused in
// `WindowAndRaiseFailures`.
TEST_F(Select, AWindowWithoutARaiseActionIsFine) {
    desktop->activation->raiseStatus = AccessibilityStatus::unsupported;
    run(input->select(target()));
    expectSelected();
}

// A window from another process covers the centre, so the move is retried for about half a second.
// After that the cursor move is skipped, and only the key-up is posted. The selection still
// succeeds and a single log line names the reason.
TEST_F(Select, ACoveredCentreIsRetriedForHalfASecondThenSkipped) {
    runtime::log::CapturedLog log;
    desktop->stack->windows = std::vector<WindowListRow>{cover(5, 1, 1.0), targetRow()};
    run(input->select(target()));
    expectSelected();
    EXPECT_GE(clock.slept(), 500ms);
    EXPECT_LT(clock.slept(), 550ms);
    EXPECT_EQ(postedKinds(), std::vector<Kind>{Kind::keyUp}) << "the pointer stays where it was";
    EXPECT_EQ(log.lines("Input"), std::vector<std::string>{"selection cursor skipped: WINDOW_OBSCURED"});
    ASSERT_FALSE(reported.empty());
    // Each attempt reports one rejection, and there is one more attempt than there are sleeps.
    EXPECT_EQ(reported.size(), clock.sleeps().size() + 1) << "selection refusals are never coalesced";
    for (const auto& r : reported) {
        EXPECT_EQ(r.command, InputRejection::Command::select);
        EXPECT_EQ(r.stage, InputRejection::Stage::otherWindowOnTop);
    }
}

TEST_F(Select, ACentreThatClearsIsReached) {
    runtime::log::CapturedLog log;
    desktop->stack->windows = std::vector<WindowListRow>{cover(5, 1, 1.0), targetRow()};
    // The cover is removed during the second sleep, so the next check finds the centre clear and
    // the move is posted without a log line.
    clock.onSleep([this](auto) {
        if (clock.sleeps().size() == 2) desktop->stack->windows = std::vector<WindowListRow>{targetRow()};
    });
    run(input->select(target()));
    expectSelected();
    EXPECT_EQ(desktop->events->posted.back(), InputEvent::mouse(Kind::mouseMoved, {600, 450}, 0));
    EXPECT_TRUE(log.lines("Input").empty());
}

// These refusals are not retried: the check of the centre gives up without sleeping. The selection
// still succeeds with the new target, and the reason goes to the log.
TEST_F(Select, OtherCentreRefusalsThatInvalidateHeldInputAreNotRetried) {
    struct Case {
        const char* name;
        std::function<void(FakeDesktop&)> spoil;
        std::string code;
    };
    const std::vector<Case> cases{
        {"another application took the front",
         [](auto& d) { d.activation->afterRaise = [&d](AccessibilityElement) { d.stack->frontmost = kOtherPID; }; },
         "FOREGROUND_DENIED"},
        {"the element under the centre is another window's",
         [](auto& d) {
             d.queries->hit = {kOk, AccessibilityElement{99}};
         },
         "WINDOW_AMBIGUOUS"},
        {"the hit test failed",
         [](auto& d) {
             d.queries->hit = {AccessibilityStatus::cannotComplete, std::nullopt};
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

// If posting the pointer move fails, `select` fails with `INPUT_DENIED`. The target has already
// been switched by then and stays switched.
TEST_F(Select, ACentreRefusalThatKeepsHeldInputFailsTheSelectionButKeepsTheTarget) {
    desktop->events->failingKinds = {Kind::mouseMoved};
    auto failure = selectFailure();
    EXPECT_EQ(failure.code(), "INPUT_DENIED");
    expectSelected();
}

runtime::Awaitable<void> selectInto(HostInput* input, HostInput::Target target) { co_await input->select(target); }

// Waits for the spawned task inside a detached coroutine. Any exception is caught and stored so
// that it cannot escape the detached coroutine, and `done` is set in both cases.
runtime::Awaitable<void> awaitOutcome(runtime::Task<void> task, std::exception_ptr* error, bool* done) {
    try {
        co_await task.value();
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

// Cancelling during the wait for the application, at the second poll sleep, must end `select` with
// a cancellation, well before the 1.5 second limit. The old target stays selected.
TEST_F(Select, ACancelledSelectionStopsWaitingAndKeepsThePreviousTarget) {
    desktop->activation->activationBringsToFront = false;
    asio::io_context ctx;
    runtime::Task<void> task;
    clock.onSleep([&](auto) {
        if (clock.sleeps().size() == 2) task.cancel();
    });
    task = runtime::Task<void>::spawn(ctx.get_executor(), selectInto(input.get(), target()));
    std::exception_ptr error;
    bool done = false;
    asio::co_spawn(ctx, awaitOutcome(task, &error, &done), asio::detached);
    // The run is bounded so that a selection that never finishes leaves `done` false instead of
    // blocking the test.
    ctx.run_for(10s);
    ASSERT_TRUE(done);
    EXPECT_TRUE(error && runtime::isCancellation(error));
    EXPECT_LT(clock.slept(), 1500ms);
    expectPreviousTarget();
}

// --- a recovery's check of the window ----------------------------------------------------------

TEST_F(Select, RecoveryWindowIsValidatedWithoutTouchingAnything) {
    EXPECT_EQ(input->validatedRecoveryWindow(target()), kWindow);
    expectPreviousTarget();
    EXPECT_TRUE(desktop->activation->activations.empty());
    EXPECT_TRUE(desktop->activation->raised.empty());
    EXPECT_TRUE(desktop->events->posted.empty());
    // `released()` still lists key A up, which shows the key is still held after the check.
    EXPECT_EQ(released(), std::vector<InputEvent>{InputEvent::key(KEY_A, false)}) << "held input stays held";
}

TEST_F(Select, RecoveryWindowFailures) {
    struct Case {
        const char* name;
        std::function<void(FakeDesktop&)> spoil;
        std::string code;
        std::string detail;
    };
    // The recovery check has its own text for a minimised window. A second window listed with the
    // same title and frame makes the match ambiguous.
    const std::vector<Case> cases{
        {"not trusted", [](auto& d) { d.events->isTrusted = false; }, "ACCESSIBILITY_REQUIRED",
         "入力にはQuillon Mac Hostのアクセシビリティ許可が必要です。"},
        {"minimised", [](auto& d) { d.queries->minimizedWindows.insert(kWindow); }, "WINDOW_MINIMIZED",
         "元のウィンドウが最小化されました。"},
        {"ambiguous",
         [](auto& d) {
             d.queries->titles[AccessibilityElement{9}] = "Report";
             d.queries->frames[AccessibilityElement{9}] = kFrame;
             d.queries->applicationWindows[kPid].windows->push_back(AccessibilityElement{9});
         },
         "WINDOW_AMBIGUOUS", "選んだ映像に対応するAX窓を一意に確認できません。"},
    };
    for (const auto& c : cases) {
        reset();
        c.spoil(*desktop);
        auto failure = failureOf([&] { input->validatedRecoveryWindow(target()); });
        EXPECT_EQ(failure.code(), c.code) << c.name;
        EXPECT_EQ(failure.diagnosticDetail(), c.detail) << c.name;
        // The check never restores a window, even when it refuses a minimised one.
        EXPECT_TRUE(desktop->activation->restored.empty()) << c.name << ": a minimised window stays minimised";
    }
}

}  // namespace
}  // namespace quillon::testing
