#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "InputWorld.h"
#include "host/core/HostL10n.h"
#include "runtime/Log.h"

namespace quillon::testing {
namespace {

using Stage = InputRejection::Stage;
using Command = InputRejection::Command;
using Readiness = FocusPublication::Readiness;

constexpr const char* kNotInFront = "対象ウィンドウが前面にありません。";
constexpr const char* kCovered = "操作位置を別のウィンドウが覆っています。";
constexpr const char* kNoFocusedWindow = "選んだ窓にキーボードの入力先がありません。窓を選び直してください。";
constexpr const char* kNoFocusedElement = "キーボードの入力先を確認できませんでした。";
constexpr const char* kOtherFocus = "キーボードの入力先が別の窓です。対象を選び直してください。";
constexpr const char* kElementFrame = "キーボードの入力先の位置を確認できませんでした。";

// What a refusing check must have reported and thrown.
struct Expected {
    Stage stage;
    std::string code;
    std::string detail;
    std::optional<bool> front;
    std::optional<std::int32_t> ax = std::nullopt;
    std::optional<bool> windowMatches = std::nullopt;
    std::optional<bool> pathContains = std::nullopt;
    std::optional<bool> coverSamePID = std::nullopt;
    std::optional<bool> coverOpaque = std::nullopt;
};

class Checks : public InputWorld {
protected:
    void expectRefusal(const HostFailure& failure, const Expected& e, const std::string& name) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failure.code(), e.code);
        EXPECT_EQ(failure.diagnosticDetail(), e.detail);
        ASSERT_EQ(reported.size(), 1u);
        const auto& r = reported[0];
        EXPECT_EQ(r.stage, e.stage);
        EXPECT_EQ(r.code, e.code);
        EXPECT_EQ(r.frontmostMatches, e.front);
        EXPECT_EQ(r.axError, e.ax);
        EXPECT_EQ(r.windowMatches, e.windowMatches);
        EXPECT_EQ(r.pathContains, e.pathContains);
        EXPECT_EQ(r.coverSamePID, e.coverSamePID);
        EXPECT_EQ(r.coverOpaque, e.coverOpaque);
        EXPECT_EQ(r.suppressed, 0);
    }
};

struct PointerCase {
    const char* name;
    std::function<void(FakeDesktop&)> spoil;
    std::optional<Expected> refusal;  // none: the check passes
};

TEST_F(Checks, PointerCheckStages) {
    const AccessibilityElement stranger{99};
    const std::vector<PointerCase> cases{
        {"everything in order", [](auto&) {}, std::nullopt},
        {"another application in front", [](auto& d) { d.stack->frontmost = 1; },
         Expected{Stage::frontNotTarget, "FOREGROUND_DENIED", kNotInFront, false}},
        {"no application in front", [](auto& d) { d.stack->frontmost.reset(); },
         Expected{Stage::frontNotTarget, "FOREGROUND_DENIED", kNotInFront, false}},
        {"window list unreadable", [](auto& d) { d.stack->windows.reset(); },
         Expected{Stage::windowListFailed, "WINDOW_OBSCURED", kCovered, true}},
        {"only a floating panel under the point",
         [](auto& d) { d.stack->windows = std::vector<WindowListRow>{cover(5, 1, 1.0, 3)}; },
         Expected{Stage::noNormalWindow, "WINDOW_OBSCURED", kCovered, true}},
        {"another application's window on top",
         [&](auto& d) {
             d.stack->windows = std::vector<WindowListRow>{cover(5, 1), targetRow()};
         },
         Expected{Stage::otherWindowOnTop, "WINDOW_OBSCURED", kCovered, true, std::nullopt, std::nullopt, std::nullopt,
                  false, true}},
        {"the application's own other window on top",
         [&](auto& d) {
             d.stack->windows = std::vector<WindowListRow>{cover(5, kPid, 0.9), targetRow()};
         },
         Expected{Stage::otherWindowOnTop, "WINDOW_OBSCURED", kCovered, true, std::nullopt, std::nullopt, std::nullopt,
                  true, false}},
        {"a cover of unknown transparency and owner",
         [&](auto& d) {
             auto row = cover(5, 1);
             row.alpha.reset();
             row.ownerPID.reset();
             d.stack->windows = std::vector<WindowListRow>{row, targetRow()};
         },
         Expected{Stage::otherWindowOnTop, "WINDOW_OBSCURED", kCovered, true}},
        {"a fully transparent overlay is looked through",
         [&](auto& d) {
             d.stack->windows = std::vector<WindowListRow>{cover(5, 1, 0.0), targetRow()};
         },
         std::nullopt},
        {"menus and panels on other layers are looked through",
         [&](auto& d) {
             d.stack->windows = std::vector<WindowListRow>{cover(5, 1, 1.0, 24), cover(6, 1, 1.0, -1), targetRow()};
         },
         std::nullopt},
        {"a row without bounds is skipped",
         [&](auto& d) {
             auto row = cover(5, 1);
             row.bounds.reset();
             d.stack->windows = std::vector<WindowListRow>{row, targetRow()};
         },
         std::nullopt},
        {"a row without layer is skipped",
         [&](auto& d) {
             auto row = cover(5, 1);
             row.layer.reset();
             d.stack->windows = std::vector<WindowListRow>{row, targetRow()};
         },
         std::nullopt},
        {"hit test failed",
         [](auto& d) {
             d.queries->hit = {AccessibilityStatus::cannotComplete, std::nullopt};
         },
         Expected{Stage::axHitFailed, "WINDOW_UNAVAILABLE", "操作位置のAX窓を確認できませんでした。", true, -25204}},
        {"hit test found nothing",
         [](auto& d) {
             d.queries->hit = {kOk, std::nullopt};
         },
         Expected{Stage::axHitFailed, "WINDOW_UNAVAILABLE", "操作位置のAX窓を確認できませんでした。", true, 0}},
        {"hit element of another window",
         [&](auto& d) {
             d.queries->hit = {kOk, stranger};
         },
         Expected{Stage::axHitMismatch, "WINDOW_AMBIGUOUS", "操作位置のAX窓が選択映像と一致しません。", true}},
        {"hit element is the window itself",
         [&](auto& d) {
             d.queries->hit = {kOk, kWindow};
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        reset();
        c.spoil(*desktop);
        const DisplayPoint p{600, 450};
        if (!c.refusal) {
            EXPECT_NO_THROW(proof->verifyPointer(p)) << c.name;
            EXPECT_TRUE(reported.empty()) << c.name;
            continue;
        }
        auto failure = failureOf([&] { proof->verifyPointer(p); });
        expectRefusal(failure, *c.refusal, c.name);
    }
}

TEST_F(Checks, ReadFailuresAreLoggedWithTheirDiagnosticCodes) {
    const std::vector<std::pair<AccessibilityStatus, std::int32_t>> codes{
        {AccessibilityStatus::success, 0},          {AccessibilityStatus::noValue, -25212},
        {AccessibilityStatus::unsupported, -25205}, {AccessibilityStatus::cannotComplete, -25204},
        {AccessibilityStatus::failure, -25200},
    };
    for (const auto& [status, code] : codes) {
        reset();
        desktop->queries->hit = {status, std::nullopt};
        failureOf([&] { proof->verifyAXPoint({600, 450}); });
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].axError, code);
    }
}

TEST_F(Checks, FrameEdgesFollowTheRectangleTest) {
    struct Case {
        DisplayPoint p;
        bool inside;
    };
    const std::vector<Case> cases{
        {{100, 200}, true},  {{1099.99, 699.99}, true}, {{1100, 450}, false},
        {{600, 700}, false}, {{99.99, 450}, false},     {{600, 199.99}, false},
    };
    for (const auto& c : cases) {
        reported.clear();
        desktop->stack->windowListReads = 0;
        if (c.inside) {
            EXPECT_NO_THROW(proof->focus(c.p)) << c.p.x << "," << c.p.y;
            continue;
        }
        auto failure = failureOf([&] { proof->focus(c.p); });
        EXPECT_EQ(failure.code(), "FOREGROUND_DENIED");
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].stage, Stage::pointOutsideFrame);
        EXPECT_EQ(reported[0].frontmostMatches, std::nullopt);
        EXPECT_EQ(desktop->stack->windowListReads, 0) << "refused before reading the window list";
    }
}

TEST_F(Checks, WithoutTargetNothingIsReported) {
    TargetProof fresh(desktop->stack, desktop->queries, desktop->focus);
    fresh.setRecordRejection([this](const InputRejection& r) { reported.push_back(r); });
    for (auto check : std::vector<std::function<void()>>{
             [&] {
                 fresh.focus({600, 450});
             },
             [&] { fresh.verifyKeyboardTarget(true); },
             [&] { fresh.verifyKeyboardFocus(true); },
         }) {
        auto failure = failureOf(check);
        EXPECT_EQ(failure.code(), "INPUT_UNAVAILABLE");
        EXPECT_EQ(failure.diagnosticDetail(), "操作対象がありません。");
    }
    fresh.setTarget(target());
    auto failure = failureOf([&] { fresh.verifyAXPoint({600, 450}); });
    EXPECT_EQ(failure.code(), "WINDOW_UNAVAILABLE");
    EXPECT_EQ(failure.diagnosticDetail(), "選択窓のAX要素がありません。");
    EXPECT_TRUE(reported.empty());
}

// A chain hit → a1 → a2 → … of `length` elements above the hit; `windowAt` is the index
// (0 = the hit) that is replaced by the target window.
void chain(FakeDesktop& d, int length, std::optional<int> windowAt, AccessibilityElement kWindow) {
    d.queries->parents.clear();
    d.queries->windowOfs.clear();
    auto element = [&](int i) { return windowAt && i == *windowAt ? kWindow : AccessibilityElement{1000u + i}; };
    d.queries->hit = {kOk, element(0)};
    for (int i = 0; i < length; ++i) d.queries->parents[element(i)] = {kOk, element(i + 1)};
}

TEST_F(Checks, HitWalkExaminesTheHitAndAtMost63Ancestors) {
    chain(*desktop, 100, 63, kWindow);
    EXPECT_NO_THROW(proof->verifyAXPoint({600, 450}));

    chain(*desktop, 100, 64, kWindow);
    auto failure = failureOf([&] { proof->verifyAXPoint({600, 450}); });
    EXPECT_EQ(failure.code(), "WINDOW_AMBIGUOUS");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].stage, Stage::axHitMismatch);
}

TEST_F(Checks, HitElementNamingTheWindowPassesAtOnce) {
    chain(*desktop, 100, std::nullopt, kWindow);
    desktop->queries->windowOfs[AccessibilityElement{1000}] = {kOk, kWindow};
    EXPECT_NO_THROW(proof->verifyAXPoint({600, 450}));
}

TEST_F(Checks, HitWalkEndsOnACycle) {
    desktop->queries->hit = {kOk, AccessibilityElement{500}};
    desktop->queries->parents[AccessibilityElement{500}] = {kOk, AccessibilityElement{501}};
    desktop->queries->parents[AccessibilityElement{501}] = {kOk, AccessibilityElement{500}};
    auto failure = failureOf([&] { proof->verifyAXPoint({600, 450}); });
    EXPECT_EQ(failure.code(), "WINDOW_AMBIGUOUS");
}

TEST_F(Checks, FrontNormalRowPicksTheFirstVisibleNormalRowUnderThePoint) {
    const DisplayPoint p{10, 10};
    const WindowListRow elsewhere{DisplayRect{100, 100, 10, 10}, 0, 1.0, 1u, 1};
    const WindowListRow panel{DisplayRect{0, 0, 50, 50}, 8, 1.0, 2u, 1};
    const WindowListRow invisible{DisplayRect{0, 0, 50, 50}, 0, 0.0, 3u, 1};
    const WindowListRow nanAlpha{DisplayRect{0, 0, 50, 50}, 0, std::numeric_limits<double>::quiet_NaN(), 4u, 1};
    const WindowListRow faint{DisplayRect{0, 0, 50, 50}, 0, 0.01, 5u, 1};
    const WindowListRow unknownAlpha{DisplayRect{0, 0, 50, 50}, 0, std::nullopt, 6u, 1};

    auto pick = [&](std::vector<WindowListRow> rows) -> std::optional<std::uint32_t> {
        auto row = TargetProof::frontNormalRow(p, rows);
        if (!row) return std::nullopt;
        return row->number;
    };
    EXPECT_EQ(pick({elsewhere, panel, invisible, nanAlpha, faint, unknownAlpha}), 5u);
    EXPECT_EQ(pick({unknownAlpha, faint}), 6u);
    EXPECT_EQ(pick({elsewhere, panel, invisible}), std::nullopt);
    EXPECT_EQ(pick({}), std::nullopt);
}

// --- the keyboard check -----------------------------------------------------------------------

struct KeyboardCase {
    const char* name;
    std::function<void(FakeDesktop&)> spoil;
    std::optional<Expected> refusal;
};

TEST_F(Checks, KeyboardCheckStages) {
    const AccessibilityElement otherWindow{50};
    const AccessibilityElement elsewhere{51};
    const std::vector<KeyboardCase> cases{
        {"everything in order", [](auto&) {}, std::nullopt},
        {"another application in front", [](auto& d) { d.stack->frontmost = 1; },
         Expected{Stage::frontNotTarget, "FOREGROUND_DENIED", kNotInFront, false}},
        {"focused window unreadable",
         [](auto& d) {
             d.queries->focusedWindows[kPid] = {AccessibilityStatus::cannotComplete, std::nullopt};
         },
         Expected{Stage::focusedWindowError, "FOREGROUND_DENIED", kNoFocusedWindow, true, -25204}},
        {"no focused window",
         [](auto& d) {
             d.queries->focusedWindows[kPid] = {kOk, std::nullopt};
         },
         Expected{Stage::focusedWindowType, "FOREGROUND_DENIED", kNoFocusedWindow, true, 0}},
        {"focused element unreadable",
         [](auto& d) {
             d.queries->focusedElements[kPid] = {AccessibilityStatus::cannotComplete, std::nullopt};
         },
         Expected{Stage::focusedElementError, "FOREGROUND_DENIED", kNoFocusedElement, true, -25204, true}},
        {"no focused element",
         [](auto& d) {
             d.queries->focusedElements[kPid] = {kOk, std::nullopt};
         },
         Expected{Stage::focusedElementType, "FOREGROUND_DENIED", kNoFocusedElement, true, 0, true}},
        {"focus in another window of the application",
         [&](auto& d) {
             d.queries->focusedWindows[kPid] = {kOk, otherWindow};
             d.queries->focusedElements[kPid] = {kOk, elsewhere};
             d.queries->parents[elsewhere] = {kOk, otherWindow};
         },
         Expected{Stage::focusPathMismatch, "FOREGROUND_DENIED", kOtherFocus, true, std::nullopt, false, false}},
        {"focused window right but element outside it",
         [&](auto& d) {
             d.queries->focusedElements[kPid] = {kOk, elsewhere};
             d.queries->parents[elsewhere] = {kOk, otherWindow};
         },
         Expected{Stage::focusPathMismatch, "FOREGROUND_DENIED", kOtherFocus, true, std::nullopt, true, false}},
        {"element inside the target but another window focused",
         [&](auto& d) {
             d.queries->focusedWindows[kPid] = {kOk, otherWindow};
         },
         Expected{Stage::focusPathMismatch, "FOREGROUND_DENIED", kOtherFocus, true, std::nullopt, false, true}},
        {"focused element without frame", [](auto& d) { d.queries->frames.erase(kContent); },
         Expected{Stage::focusedElementFrame, "FOREGROUND_DENIED", kElementFrame, true}},
        {"focused element of zero width",
         [](auto& d) {
             d.queries->frames[kContent] = DisplayRect{300, 300, 0, 20};
         },
         Expected{Stage::focusedElementFrame, "FOREGROUND_DENIED", kElementFrame, true}},
        {"focused element with a coordinate that is not a number",
         [](auto& d) {
             d.queries->frames[kContent] = DisplayRect{std::nan(""), 300, 10, 20};
         },
         Expected{Stage::focusedElementFrame, "FOREGROUND_DENIED", kElementFrame, true}},
        {"focused element with an infinite size",
         [](auto& d) {
             d.queries->frames[kContent] = DisplayRect{300, 300, std::numeric_limits<double>::infinity(), 20};
         },
         Expected{Stage::focusedElementFrame, "FOREGROUND_DENIED", kElementFrame, true}},
        {"focused element outside the target frame",
         [](auto& d) {
             d.queries->frames[kContent] = DisplayRect{2000, 300, 10, 20};
         },
         Expected{Stage::focusedElementFrame, "FOREGROUND_DENIED", kElementFrame, true}},
        {"focused element only touching the target frame",
         [](auto& d) {
             d.queries->frames[kContent] = DisplayRect{1100, 300, 10, 20};
         },
         Expected{Stage::focusedElementFrame, "FOREGROUND_DENIED", kElementFrame, true}},
        {"focused element's visible part covered",
         [&](auto& d) {
             d.stack->windows = std::vector<WindowListRow>{cover(5, 1), targetRow()};
         },
         Expected{Stage::otherWindowOnTop, "WINDOW_OBSCURED", kCovered, true, std::nullopt, std::nullopt, std::nullopt,
                  false, true}},
    };
    for (const auto& c : cases) {
        reset();
        c.spoil(*desktop);
        auto cmd = command({{"type", "key"}, {"code", "KeyA"}, {"action", "down"}, {"id", 31}});
        if (!c.refusal) {
            EXPECT_NO_THROW(input->execute(cmd)) << c.name;
            EXPECT_TRUE(reported.empty()) << c.name;
            continue;
        }
        auto failure = failureOf([&] { input->execute(cmd); });
        expectRefusal(failure, *c.refusal, c.name);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].command, Command::keyDown) << c.name;
        EXPECT_EQ(reported[0].id, 31) << c.name;
        EXPECT_NE(reported[0].line().find("point=element"), std::string::npos) << c.name;
    }
}

TEST_F(Checks, KeyboardCheckAimsThePointerCheckAtTheVisiblePartOfTheFocusedElement) {
    desktop->queries->frames[kContent] = DisplayRect{0, 0, 600, 400};  // pokes out above and left of the window
    desktop->queries->hitPoints.clear();
    proof->verifyKeyboardTarget(false);
    ASSERT_EQ(desktop->queries->hitPoints.size(), 1u);
    EXPECT_EQ(desktop->queries->hitPoints[0], (DisplayPoint{350, 300}));
}

TEST_F(Checks, FocusPathIsBoundedAndStopsAtTheWindow) {
    // The focus 63 levels below the window passes; 64 levels below does not.
    auto deep = [&](int depth) {
        desktop->queries->parents.clear();
        for (int i = 0; i < depth; ++i)
            desktop->queries->parents[AccessibilityElement{2000u + i}] = {
                kOk, i + 1 == depth ? kWindow : AccessibilityElement{2001u + i}};
        desktop->queries->focusedElements[kPid] = {kOk, AccessibilityElement{2000}};
        desktop->queries->frames[AccessibilityElement{2000}] = kFrame;
    };
    deep(63);
    EXPECT_EQ(proof->verifyKeyboardFocus(false), AccessibilityElement{2000});
    deep(64);
    auto failure = failureOf([&] { proof->verifyKeyboardFocus(false); });
    EXPECT_EQ(failure.diagnosticDetail(), kOtherFocus);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].pathContains, false);
}

TEST_F(Checks, FrontmostIsReadAgainAfterTheFocusPath) {
    // The focus check proper reads the front only once its path is built: an application
    // that lost the front meanwhile is refused with the evidence gathered so far.
    desktop->stack->frontmost = 1;
    auto failure = failureOf([&] { proof->verifyKeyboardFocus(false); });
    EXPECT_EQ(failure.diagnosticDetail(), kOtherFocus);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].stage, Stage::focusPathMismatch);
    EXPECT_EQ(reported[0].frontmostMatches, false);
    EXPECT_EQ(reported[0].windowMatches, true);
    EXPECT_EQ(reported[0].pathContains, true);
}

// --- asking an application to publish its focus ------------------------------------------------

class ManualAccessibilityRequest : public Checks {
protected:
    void prepare() override {
        desktop->queries->focusedElements[kPid] = {AccessibilityStatus::noValue, std::nullopt};
        desktop->focus->readinessAnswer = Readiness::settable;
    }
    HostFailure pressKey() { return executeFailure({{"type", "key"}, {"code", "KeyA"}, {"action", "down"}}); }
};

TEST_F(ManualAccessibilityRequest, AskedOncePerLaunchAndTheViewerIsToldToRetry) {
    runtime::log::CapturedLog log;
    auto first = pressKey();
    EXPECT_EQ(first.code(), "FOREGROUND_DENIED");
    EXPECT_EQ(first.diagnosticDetail(), HostL10n::kSpecialDetail);
    EXPECT_EQ(desktop->focus->requests, std::vector<std::int32_t>{kPid});
    EXPECT_EQ(log.lines("Input").back(), "manual accessibility request result=written");
    // The outcome is an ordinary event, not an error: it goes out at the default (info) level.
    for (const auto& entry : log.entries()) {
        if (entry.text.starts_with("manual accessibility")) {
            EXPECT_EQ(entry.level, spdlog::level::info);
        }
    }

    log.clear();
    auto second = pressKey();
    EXPECT_EQ(second.diagnosticDetail(), kNoFocusedElement);
    EXPECT_EQ(desktop->focus->requests.size(), 1u);
    for (const auto& line : log.lines("Input")) EXPECT_EQ(line.find("manual accessibility"), std::string::npos);

    // A relaunch under the same pid is a new application to ask.
    desktop->focus->launches[kPid] = 9999;
    auto third = pressKey();
    EXPECT_EQ(third.diagnosticDetail(), HostL10n::kSpecialDetail);
    EXPECT_EQ(desktop->focus->requests.size(), 2u);
}

TEST_F(ManualAccessibilityRequest, OutcomesOtherThanWrittenKeepTheOrdinaryDetail) {
    struct Case {
        const char* name;
        std::function<void(FakeDesktop&)> setup;
        std::string logged;
        bool wrote;
    };
    const std::vector<Case> cases{
        {"element unreachable", [](auto& d) { d.focus->readinessAnswer = Readiness::unreachable; },
         "manual accessibility request result=write_failed", false},
        {"not settable", [](auto& d) { d.focus->readinessAnswer = Readiness::notSettable; },
         "manual accessibility request result=not_settable", false},
        {"relaunched meanwhile",
         [](auto& d) { d.focus->duringReadiness = [&d](std::int32_t p) { d.focus->launches[p] = 7; }; },
         "manual accessibility request result=identity_changed", false},
        {"gone meanwhile",
         [](auto& d) { d.focus->duringReadiness = [&d](std::int32_t p) { d.focus->launches.erase(p); }; },
         "manual accessibility request result=identity_changed", false},
        {"write refused", [](auto& d) { d.focus->requestStatus = AccessibilityStatus::failure; },
         "manual accessibility request result=write_failed", true},
    };
    for (const auto& c : cases) {
        reset();
        runtime::log::CapturedLog log;
        c.setup(*desktop);
        auto failure = pressKey();
        EXPECT_EQ(failure.diagnosticDetail(), kNoFocusedElement) << c.name;
        ASSERT_FALSE(log.lines("Input").empty()) << c.name;
        EXPECT_EQ(log.lines("Input").back(), c.logged) << c.name;
        EXPECT_EQ(desktop->focus->requests.empty(), !c.wrote) << c.name;
    }
}

TEST_F(ManualAccessibilityRequest, NotAskedWhenTheConditionsDoNotHold) {
    struct Case {
        const char* name;
        std::function<void(FakeDesktop&)> setup;
        bool hold;
    };
    const std::vector<Case> cases{
        {"screen reader running", [](auto& d) { d.focus->screenReader = true; }, false},
        {"no launch known", [](auto& d) { d.focus->launches.clear(); }, false},
        {"focused element missing without error",
         [](auto& d) {
             d.queries->focusedElements[kPid] = {kOk, std::nullopt};
         },
         false},
        {"another read error",
         [](auto& d) {
             d.queries->focusedElements[kPid] = {AccessibilityStatus::cannotComplete, std::nullopt};
         },
         false},
        {"another window focused",
         [](auto& d) {
             d.queries->focusedWindows[kPid] = {kOk, AccessibilityElement{50}};
         },
         false},
        {"during a hold", [](auto&) {}, true},
    };
    for (const auto& c : cases) {
        reset();
        runtime::log::CapturedLog log;
        c.setup(*desktop);
        HostFailure failure = c.hold ? failureOf([&] { proof->verifyKeyboardTarget(false); }) : pressKey();
        EXPECT_EQ(failure.diagnosticDetail(), kNoFocusedElement) << c.name;
        EXPECT_TRUE(desktop->focus->requests.empty()) << c.name;
        EXPECT_TRUE(log.lines("Input").empty()) << c.name;
    }
}

}  // namespace
}  // namespace quillon::testing
