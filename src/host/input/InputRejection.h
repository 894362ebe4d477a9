#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/input/WindowListRow.h"

namespace quillon {

// Why the host refused a viewer's input: which check refused, with which code, for which
// command, and the evidence the check had gathered. Logged as one line.
struct InputRejection {
    enum class Stage {
        pointOutsideFrame,
        frontNotTarget,
        windowListFailed,
        noNormalWindow,
        otherWindowOnTop,
        axHitFailed,
        axHitMismatch,
        focusedWindowError,
        focusedWindowType,
        focusedElementError,
        focusedElementType,
        focusPathMismatch,
        focusedElementFrame,
    };

    enum class Command {
        pointer,
        mouse,
        scroll,
        text,
        select,
        keyDown,
        holdKeyboard,
        holdPointer,
        other,
    };

    // What the front normal row under a point says about the target.
    struct Coverage {
        bool isTarget = false;
        std::optional<bool> samePID;
        std::optional<bool> opaque;

        // No row gives no coverage.
        static std::optional<Coverage> of(const std::optional<WindowListRow>& front, std::uint32_t targetWindowID,
                                          std::int32_t targetPID);

        bool operator==(const Coverage&) const = default;
    };

    // Coalesces runs of identical refusals of streaming input (pointer, mouse and scroll
    // commands, holds), so a covered window does not flood the log at the viewer's frame rate.
    struct Limiter {
        std::optional<std::string> key;
        std::int64_t pending = 0;

        // The rejection to report, carrying how many were swallowed before it; or none.
        std::optional<InputRejection> admit(const InputRejection& rejection);
    };

    Stage stage = Stage::pointOutsideFrame;
    std::string code;
    Command command = Command::other;
    std::optional<std::int64_t> id;
    std::optional<std::int32_t> axError;
    std::optional<bool> frontmostMatches;
    std::optional<bool> windowMatches;
    std::optional<bool> pathContains;
    std::optional<bool> coverSamePID;
    std::optional<bool> coverOpaque;
    std::int64_t suppressed = 0;

    static std::string_view rawValue(Stage stage);
    static std::string_view rawValue(Command command);
    static std::optional<Stage> stageNamed(std::string_view raw);
    static std::optional<Command> commandNamed(std::string_view raw);
    // The label of a viewer command of this type: the command of the same name, key_down for
    // "key", otherwise other.
    static Command commandOfType(std::string_view type);

    // Whether the limiter coalesces refusals of this command.
    static bool coalesced(Command command);
    // Which point the refused check looked at, as the line names it.
    static std::string_view pointWord(Command command);

    // One line, no line end.
    std::string line() const;

    // The default sink: the line at error level in the "Input" category.
    static void log(const InputRejection& rejection);

    bool operator==(const InputRejection&) const = default;
};

}  // namespace quillon
