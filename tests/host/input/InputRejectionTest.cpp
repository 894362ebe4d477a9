#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/input/InputRejection.h"
#include "runtime/Log.h"

namespace quillon {
namespace {

using Stage = InputRejection::Stage;
using Command = InputRejection::Command;

InputRejection make(Stage stage, std::string code, Command command, std::optional<std::int64_t> id = std::nullopt) {
    InputRejection r;
    r.stage = stage;
    r.code = std::move(code);
    r.command = command;
    r.id = id;
    return r;
}

TEST(InputRejectionNames, StagesAndCommandsRoundTripThroughTheirRawValues) {
    const std::vector<std::pair<Stage, std::string>> stages{
        {Stage::pointOutsideFrame, "point_outside_frame"},
        {Stage::frontNotTarget, "front_not_target"},
        {Stage::windowListFailed, "window_list_failed"},
        {Stage::noNormalWindow, "no_normal_window"},
        {Stage::otherWindowOnTop, "other_window_on_top"},
        {Stage::axHitFailed, "ax_hit_failed"},
        {Stage::axHitMismatch, "ax_hit_mismatch"},
        {Stage::focusedWindowError, "focused_window_error"},
        {Stage::focusedWindowType, "focused_window_type"},
        {Stage::focusedElementError, "focused_element_error"},
        {Stage::focusedElementType, "focused_element_type"},
        {Stage::focusPathMismatch, "focus_path_mismatch"},
        {Stage::focusedElementFrame, "focused_element_frame"},
    };
    for (const auto& [stage, raw] : stages) {
        EXPECT_EQ(InputRejection::rawValue(stage), raw);
        EXPECT_EQ(InputRejection::stageNamed(raw), stage) << raw;
    }
    EXPECT_EQ(InputRejection::stageNamed("Point_Outside_Frame"), std::nullopt);
    EXPECT_EQ(InputRejection::stageNamed(""), std::nullopt);

    struct Row {
        Command command;
        std::string raw;
        bool coalesced;
        std::string point;
    };
    const std::vector<Row> commands{
        {Command::pointer, "pointer", true, "operation"},
        {Command::mouse, "mouse", true, "operation"},
        {Command::scroll, "scroll", true, "operation"},
        {Command::text, "text", false, "element"},
        {Command::select, "select", false, "center"},
        {Command::keyDown, "key_down", false, "element"},
        {Command::holdKeyboard, "hold_keyboard", true, "element"},
        {Command::holdPointer, "hold_pointer", true, "operation"},
        {Command::other, "other", false, "unknown"},
    };
    for (const auto& row : commands) {
        EXPECT_EQ(InputRejection::rawValue(row.command), row.raw);
        EXPECT_EQ(InputRejection::commandNamed(row.raw), row.command);
        EXPECT_EQ(InputRejection::coalesced(row.command), row.coalesced) << row.raw;
        EXPECT_EQ(InputRejection::pointWord(row.command), row.point) << row.raw;
    }
    EXPECT_EQ(InputRejection::commandNamed("key"), std::nullopt);
}

TEST(InputRejectionNames, ViewerCommandTypesLabelTheirRefusals) {
    const std::vector<std::pair<std::string, Command>> types{
        {"pointer", Command::pointer}, {"mouse", Command::mouse},   {"scroll", Command::scroll},
        {"text", Command::text},       {"key", Command::keyDown},   {"key_down", Command::keyDown},
        {"swipe", Command::other},     {"Pointer", Command::other}, {"", Command::other},
    };
    for (const auto& [type, command] : types) EXPECT_EQ(InputRejection::commandOfType(type), command) << type;
}

TEST(InputRejectionLine, WritesEveryFieldInOrder) {
    auto r = make(Stage::focusPathMismatch, "FOREGROUND_DENIED", Command::keyDown, -7);
    r.axError = -25212;
    r.frontmostMatches = true;
    r.windowMatches = false;
    r.pathContains = false;
    r.suppressed = 12;
    EXPECT_EQ(r.line(),
              "input rejected stage=focus_path_mismatch code=FOREGROUND_DENIED command=key_down point=element "
              "id=-7 ax=-25212 front=true window=false path=false coverSamePID=unreached coverOpaque=unreached "
              "suppressed=12");
}

TEST(InputRejectionLine, AbsentFieldsAndCoverFieldsDependOnTheStage) {
    struct Case {
        InputRejection rejection;
        std::string expected;
    };
    auto noRow = make(Stage::noNormalWindow, "WINDOW_OBSCURED", Command::pointer);
    noRow.frontmostMatches = true;
    auto onTop = make(Stage::otherWindowOnTop, "WINDOW_OBSCURED", Command::holdPointer);
    onTop.frontmostMatches = true;
    onTop.coverSamePID = true;
    onTop.coverOpaque = false;
    auto hitFailed = make(Stage::axHitFailed, "WINDOW_UNAVAILABLE", Command::select, 3);
    hitFailed.axError = 0;
    hitFailed.frontmostMatches = true;
    hitFailed.coverSamePID = true;  // set, but not a window-list stage
    hitFailed.coverOpaque = true;
    auto outside = make(Stage::pointOutsideFrame, "FOREGROUND_DENIED", Command::other);

    const std::vector<Case> cases{
        {noRow,
         "input rejected stage=no_normal_window code=WINDOW_OBSCURED command=pointer point=operation id=none "
         "ax=unreached front=true window=unreached path=unreached coverSamePID=unknown coverOpaque=unknown "
         "suppressed=0"},
        {onTop,
         "input rejected stage=other_window_on_top code=WINDOW_OBSCURED command=hold_pointer point=operation "
         "id=none ax=unreached front=true window=unreached path=unreached coverSamePID=true coverOpaque=false "
         "suppressed=0"},
        {hitFailed,
         "input rejected stage=ax_hit_failed code=WINDOW_UNAVAILABLE command=select point=center id=3 ax=0 "
         "front=true window=unreached path=unreached coverSamePID=unreached coverOpaque=unreached suppressed=0"},
        {outside,
         "input rejected stage=point_outside_frame code=FOREGROUND_DENIED command=other point=unknown id=none "
         "ax=unreached front=unreached window=unreached path=unreached coverSamePID=unreached "
         "coverOpaque=unreached suppressed=0"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rejection.line(), c.expected);
}

TEST(InputRejectionLine, DefaultSinkLogsTheLineAtErrorLevelInTheInputCategory) {
    runtime::log::CapturedLog log;
    auto r = make(Stage::frontNotTarget, "FOREGROUND_DENIED", Command::mouse, 1);
    r.frontmostMatches = false;
    InputRejection::log(r);
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].logger, "dev.brenvik.quillon.mac-host/Input");
    EXPECT_EQ(entries[0].level, spdlog::level::err);
    EXPECT_EQ(entries[0].text, r.line());
}

// Feeds rejections through a limiter and collects what it admits.
struct LimiterRun {
    InputRejection::Limiter limiter;
    std::vector<InputRejection> admitted;
    void feed(const InputRejection& r, int times = 1) {
        for (int i = 0; i < times; ++i)
            if (auto a = limiter.admit(r)) admitted.push_back(*a);
    }
};

TEST(InputRejectionLimiter, TenPointerRefusalsThenAKeyPressLogTwoLines) {
    LimiterRun run;
    run.feed(make(Stage::otherWindowOnTop, "WINDOW_OBSCURED", Command::pointer), 10);
    run.feed(make(Stage::frontNotTarget, "FOREGROUND_DENIED", Command::keyDown));
    ASSERT_EQ(run.admitted.size(), 2u);
    EXPECT_EQ(run.admitted[0].command, Command::pointer);
    EXPECT_EQ(run.admitted[0].suppressed, 0);
    EXPECT_EQ(run.admitted[1].command, Command::keyDown);
    EXPECT_EQ(run.admitted[1].suppressed, 9);
}

TEST(InputRejectionLimiter, ARunLogsItsFirstAndThen257th) {
    LimiterRun run;
    auto r = make(Stage::noNormalWindow, "WINDOW_OBSCURED", Command::mouse);
    run.feed(r, 256);
    ASSERT_EQ(run.admitted.size(), 1u);
    EXPECT_EQ(run.limiter.pending, 255);
    run.feed(r);
    ASSERT_EQ(run.admitted.size(), 2u);
    EXPECT_EQ(run.admitted[1].suppressed, 255);
    // And starts over: the next 255 are swallowed again.
    run.feed(r, 255);
    EXPECT_EQ(run.admitted.size(), 2u);
    run.feed(r);
    EXPECT_EQ(run.admitted.size(), 3u);
}

TEST(InputRejectionLimiter, DifferentCodesBreakTheRunAndCarryItsCount) {
    LimiterRun run;
    run.feed(make(Stage::frontNotTarget, "WINDOW_OBSCURED", Command::scroll), 4);
    run.feed(make(Stage::frontNotTarget, "FOREGROUND_DENIED", Command::scroll));
    ASSERT_EQ(run.admitted.size(), 2u);
    EXPECT_EQ(run.admitted[1].code, "FOREGROUND_DENIED");
    EXPECT_EQ(run.admitted[1].suppressed, 3);
}

TEST(InputRejectionLimiter, ANonCoalescedRefusalEndsTheRun) {
    LimiterRun run;
    auto pointer = make(Stage::otherWindowOnTop, "WINDOW_OBSCURED", Command::pointer);
    run.feed(pointer);
    run.feed(make(Stage::frontNotTarget, "FOREGROUND_DENIED", Command::keyDown));
    run.feed(pointer);
    ASSERT_EQ(run.admitted.size(), 3u);
    EXPECT_EQ(run.admitted[2].suppressed, 0);
    EXPECT_EQ(run.limiter.key, "other_window_on_top WINDOW_OBSCURED pointer");
}

TEST(InputRejectionLimiter, NonCoalescedCommandsAreAlwaysAdmitted) {
    LimiterRun run;
    for (auto command : {Command::text, Command::select, Command::keyDown, Command::other})
        run.feed(make(Stage::axHitMismatch, "WINDOW_AMBIGUOUS", command), 3);
    EXPECT_EQ(run.admitted.size(), 12u);
    for (const auto& a : run.admitted) EXPECT_EQ(a.suppressed, 0);
}

TEST(InputRejectionLimiter, HoldsCoalesceAndTheirIdIsNone) {
    LimiterRun run;
    run.feed(make(Stage::focusPathMismatch, "FOREGROUND_DENIED", Command::holdKeyboard), 3);
    run.feed(make(Stage::otherWindowOnTop, "WINDOW_OBSCURED", Command::holdPointer), 3);
    ASSERT_EQ(run.admitted.size(), 2u);
    EXPECT_NE(run.admitted[0].line().find("command=hold_keyboard point=element id=none"), std::string::npos);
    EXPECT_NE(run.admitted[1].line().find("command=hold_pointer point=operation id=none"), std::string::npos);
    EXPECT_EQ(run.admitted[1].suppressed, 2);
}

TEST(InputRejectionCoverage, EachFieldComesFromItsOwnValue) {
    struct Case {
        const char* name;
        std::optional<WindowListRow> row;
        std::optional<InputRejection::Coverage> expected;
    };
    const std::uint32_t window = 77;
    const std::int32_t pid = 42;
    const std::vector<Case> cases{
        {"no row", std::nullopt, std::nullopt},
        {"the target, opaque", WindowListRow{DisplayRect{}, 0, 1.0, 77u, 42},
         InputRejection::Coverage{true, true, true}},
        {"no window number", WindowListRow{DisplayRect{}, 0, 1.0, std::nullopt, 42},
         InputRejection::Coverage{false, true, true}},
        {"half transparent", WindowListRow{DisplayRect{}, 0, 0.5, 78u, 42},
         InputRejection::Coverage{false, true, false}},
        {"no owner", WindowListRow{DisplayRect{}, 0, 1.0, 78u, std::nullopt},
         InputRejection::Coverage{false, std::nullopt, true}},
        {"no alpha, other owner", WindowListRow{DisplayRect{}, 0, std::nullopt, 78u, 43},
         InputRejection::Coverage{false, false, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(InputRejection::Coverage::of(c.row, window, pid), c.expected) << c.name;
}

}  // namespace
}  // namespace quillon
