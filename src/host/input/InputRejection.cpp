/*
 * Maps rejection stages and commands to the raw words of the log line and back. Decides per
 * command whether repeated refusals coalesce, and renders one rejection as a single key=value
 * line. Limiter::admit keys each refusal by stage, code and command. A coalesced refusal that
 * repeats the last admitted key is counted rather than reported, and the next admitted refusal
 * carries that count as `suppressed`. All lookups are linear scans over small constant tables.
 */
#include "host/input/InputRejection.h"

#include <array>
#include <utility>

#include "runtime/Log.h"

namespace quillon {

namespace {

// rawValue and stageNamed scan this table in opposite directions, so each name must be unique. A
// stage missing here renders as an empty word.
constexpr std::array<std::pair<InputRejection::Stage, std::string_view>, 13> kStages{{
    {InputRejection::Stage::pointOutsideFrame, "point_outside_frame"},
    {InputRejection::Stage::frontNotTarget, "front_not_target"},
    {InputRejection::Stage::windowListFailed, "window_list_failed"},
    {InputRejection::Stage::noNormalWindow, "no_normal_window"},
    {InputRejection::Stage::otherWindowOnTop, "other_window_on_top"},
    {InputRejection::Stage::axHitFailed, "ax_hit_failed"},
    {InputRejection::Stage::axHitMismatch, "ax_hit_mismatch"},
    {InputRejection::Stage::focusedWindowError, "focused_window_error"},
    {InputRejection::Stage::focusedWindowType, "focused_window_type"},
    {InputRejection::Stage::focusedElementError, "focused_element_error"},
    {InputRejection::Stage::focusedElementType, "focused_element_type"},
    {InputRejection::Stage::focusPathMismatch, "focus_path_mismatch"},
    {InputRejection::Stage::focusedElementFrame, "focused_element_frame"},
}};

// Per command: its log word, whether the limiter coalesces its refusals, and which point the log
// line says the refused check examined.
struct CommandInfo {
    InputRejection::Command command;
    std::string_view raw;
    bool coalesced;
    std::string_view pointWord;
};

// `other` must stay last, because info falls back to the final entry for any command absent from
// the table.
constexpr std::array<CommandInfo, 9> kCommands{{
    {InputRejection::Command::pointer, "pointer", true, "operation"},
    {InputRejection::Command::mouse, "mouse", true, "operation"},
    {InputRejection::Command::scroll, "scroll", true, "operation"},
    {InputRejection::Command::text, "text", false, "element"},
    {InputRejection::Command::select, "select", false, "center"},
    {InputRejection::Command::keyDown, "key_down", false, "element"},
    {InputRejection::Command::holdKeyboard, "hold_keyboard", true, "element"},
    {InputRejection::Command::holdPointer, "hold_pointer", true, "operation"},
    {InputRejection::Command::other, "other", false, "unknown"},
}};

// An unlisted command gets the `other` row: it renders as "other", is not coalesced and names
// "unknown" as its point.
const CommandInfo& info(InputRejection::Command command) {
    for (const auto& c : kCommands)
        if (c.command == command) return c;
    return kCommands.back();
}

// A run of identical coalesced refusals reports its first member and then one in 256.
constexpr std::int64_t kMaxPending = 255;

// Renders gathered evidence as "true" or "false", and evidence never gathered as the caller's
// word.
std::string_view flag(const std::optional<bool>& value, std::string_view absent) {
    if (!value) return absent;
    return *value ? "true" : "false";
}

}  // namespace

std::string_view InputRejection::rawValue(Stage stage) {
    for (const auto& [s, raw] : kStages)
        if (s == stage) return raw;
    return {};
}

std::string_view InputRejection::rawValue(Command command) { return info(command).raw; }

std::optional<InputRejection::Stage> InputRejection::stageNamed(std::string_view raw) {
    for (const auto& [s, name] : kStages)
        if (name == raw) return s;
    return std::nullopt;
}

std::optional<InputRejection::Command> InputRejection::commandNamed(std::string_view raw) {
    for (const auto& c : kCommands)
        if (c.raw == raw) return c.command;
    return std::nullopt;
}

// Example: "mouse" yields mouse. "key" yields keyDown because no command is named "key". "click"
// yields other.
InputRejection::Command InputRejection::commandOfType(std::string_view type) {
    if (auto named = commandNamed(type)) return *named;
    return type == "key" ? Command::keyDown : Command::other;
}

bool InputRejection::coalesced(Command command) { return info(command).coalesced; }

std::string_view InputRejection::pointWord(Command command) { return info(command).pointWord; }

// isTarget needs the row's window number to be present and equal. samePID and opaque stay unknown
// when the row lacks an owner or an alpha. An alpha of 0.5 gives opaque false, and 1.0 gives true.
std::optional<InputRejection::Coverage> InputRejection::Coverage::of(const std::optional<WindowListRow>& front,
                                                                     std::uint32_t targetWindowID,
                                                                     std::int32_t targetPID) {
    if (!front) return std::nullopt;
    Coverage coverage;
    coverage.isTarget = front->number && *front->number == targetWindowID;
    if (front->ownerPID) coverage.samePID = *front->ownerPID == targetPID;
    if (front->alpha) coverage.opaque = *front->alpha >= 1.0;
    return coverage;
}

std::optional<InputRejection> InputRejection::Limiter::admit(const InputRejection& rejection) {
    // The key joins stage, code and command, for example "other_window_on_top WINDOW_OBSCURED
    // pointer". So a refusal with a different code breaks a run even at the same stage.
    std::string newKey;
    newKey.append(rawValue(rejection.stage))
        .append(" ")
        .append(rejection.code)
        .append(" ")
        .append(rawValue(rejection.command));
    bool coalescing = coalesced(rejection.command);
    // Trace: the first pointer refusal is admitted with suppressed 0. The next 255 identical
    // refusals raise pending to 255. The 257th is admitted with suppressed 255, and pending
    // returns to 0.
    if (coalescing && key && *key == newKey && pending < kMaxPending) {
        ++pending;
        return std::nullopt;
    }
    InputRejection admitted = rejection;
    // The count belongs to the run that just ended, which may have had a different key from this
    // refusal.
    admitted.suppressed = pending;
    // A non-coalesced refusal clears the key. So it ends any run, and the next streaming refusal
    // is reported even if it matches the one before.
    if (coalescing)
        key = std::move(newKey);
    else
        key.reset();
    pending = 0;
    return admitted;
}

std::string InputRejection::line() const {
    std::string out = "input rejected stage=";
    out.append(rawValue(stage));
    out.append(" code=").append(code);
    out.append(" command=").append(rawValue(command));
    out.append(" point=").append(pointWord(command));
    // Absent evidence prints "unreached", so the line always has the same fields in the same
    // order.
    out.append(" id=").append(id ? std::to_string(*id) : "none");
    out.append(" ax=").append(axError ? std::to_string(*axError) : "unreached");
    out.append(" front=").append(flag(frontmostMatches, "unreached"));
    out.append(" window=").append(flag(windowMatches, "unreached"));
    out.append(" path=").append(flag(pathContains, "unreached"));
    // Cover evidence is printed only at the two window-list stages, where missing coverage reads
    // "unknown". At every other stage it prints "unreached", even if set.
    bool windowListStage = stage == Stage::noNormalWindow || stage == Stage::otherWindowOnTop;
    out.append(" coverSamePID=").append(windowListStage ? flag(coverSamePID, "unknown") : "unreached");
    out.append(" coverOpaque=").append(windowListStage ? flag(coverOpaque, "unknown") : "unreached");
    out.append(" suppressed=").append(std::to_string(suppressed));
    return out;
}

void InputRejection::log(const InputRejection& rejection) { runtime::log::get("Input")->error("{}", rejection.line()); }

}  // namespace quillon
