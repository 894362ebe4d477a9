/*
 * Proves, check by check against the live desktop, that input reaches the selected window. The
 * pointer path runs focus (frame, frontmost application, window list) and then the accessibility
 * hit test. The keyboard path checks the frontmost application and the focus chain, then runs the
 * pointer path at the centre of the focused element's visible part. Each refusal carries the
 * current label, goes through the limiter to the sink, and is thrown as a HostFailure with its
 * code and a user-facing detail. The only state kept beyond the target is the set of launches
 * already asked to publish their focus.
 */
#include "host/input/TargetProof.h"

#include <string_view>
#include <utility>

#include "host/core/HostFailure.h"
#include "host/core/HostL10n.h"
#include "host/input/KeyboardFocusEvidence.h"
#include "runtime/Log.h"

namespace quillon {

namespace {

using Stage = InputRejection::Stage;
using ElementRead = WindowQueries::ElementRead;

constexpr std::string_view kNoTarget = "操作対象がありません。";
constexpr std::string_view kNotInFront = "対象ウィンドウが前面にありません。";
constexpr std::string_view kCovered = "操作位置を別のウィンドウが覆っています。";
constexpr std::string_view kNoFocusedWindow = "選んだ窓にキーボードの入力先がありません。窓を選び直してください。";
constexpr std::string_view kNoFocusedElement = "キーボードの入力先を確認できませんでした。";

// Success without an element counts as not found, just like a failed read.
bool found(const ElementRead& read) { return read.status == AccessibilityStatus::success && read.element; }

}  // namespace

TargetProof::TargetProof(std::shared_ptr<WindowStack> stack, std::shared_ptr<WindowQueries> queries,
                         std::shared_ptr<FocusPublication> focusPublication)
    : stack_(std::move(stack)), queries_(std::move(queries)), focusPublication_(std::move(focusPublication)) {}

// Each refusal takes the command and id from the current label, so label must be set before an
// operation's checks for its refusals to be named correctly.
InputRejection TargetProof::rejection(Stage stage, std::string code) const {
    InputRejection r;
    r.stage = stage;
    r.code = std::move(code);
    r.command = label_.command;
    r.id = label_.id;
    return r;
}

// The failure is thrown whether or not the limiter admits the report, so coalescing quiets only
// the log, never the refusal. An empty sink records nothing.
void TargetProof::refuse(InputRejection rejection, std::string detail) {
    std::string code = rejection.code;
    if (auto admitted = limiter_.admit(rejection); admitted && recordRejection_) recordRejection_(*admitted);
    throw HostFailure(std::move(code), std::move(detail));
}

InputRejection TargetProof::focusReadRejection(const WindowQueries::ElementRead& read, Stage failed,
                                               Stage empty) const {
    // Success with no element selects the `empty` stage, and any other status selects `failed`.
    // Either way the read's status is kept as the diagnostic code.
    auto r = rejection(read.status == AccessibilityStatus::success ? empty : failed, "FOREGROUND_DENIED");
    r.axError = diagnosticCode(read.status);
    r.frontmostMatches = true;
    return r;
}

const InputTarget& TargetProof::requireTarget() const {
    if (!target_) throw HostFailure("INPUT_UNAVAILABLE", std::string(kNoTarget));
    return *target_;
}

void TargetProof::requireFrontmost(const InputTarget& target) {
    auto front = stack_->frontmostPID();
    // An unknown frontmost application counts as not matching.
    if (front && *front == target.pid) return;
    auto r = rejection(Stage::frontNotTarget, "FOREGROUND_DENIED");
    r.frontmostMatches = false;
    refuse(std::move(r), std::string(kNotInFront));
}

void TargetProof::verifyPointer(DisplayPoint point) {
    focus(point);
    verifyAXPoint(point);
}

// Takes the first qualifying row in the order the stack gave. Rows without bounds or a layer are
// skipped, as are all layers other than 0.
std::optional<WindowListRow> TargetProof::frontNormalRow(DisplayPoint point, const std::vector<WindowListRow>& rows) {
    for (const auto& row : rows) {
        if (!row.bounds || !row.bounds->contains(point)) continue;
        if (!row.layer || *row.layer != 0) continue;
        // A fully transparent overlay does not hide what is under it.
        if (row.alpha && !(*row.alpha > 0)) continue;
        return row;
    }
    return std::nullopt;
}

void TargetProof::focus(DisplayPoint point) {
    // A missing target throws before anything is read. The cheap frame check runs before any
    // desktop query.
    const InputTarget& target = requireTarget();
    if (!target.frame.contains(point))
        refuse(rejection(Stage::pointOutsideFrame, "FOREGROUND_DENIED"), std::string(kNotInFront));
    requireFrontmost(target);

    auto rows = stack_->onScreenWindows();
    // A failed window list refuses rather than passes, because without it nothing shows that the
    // point is uncovered.
    if (!rows) {
        auto r = rejection(Stage::windowListFailed, "WINDOW_OBSCURED");
        r.frontmostMatches = true;
        refuse(std::move(r), std::string(kCovered));
    }
    auto row = frontNormalRow(point, *rows);
    auto coverage = InputRejection::Coverage::of(row, target.windowID, target.pid);
    // Only a front row that is the target window passes. No row at all gives noNormalWindow, and
    // any other window gives otherWindowOnTop.
    if (coverage && coverage->isTarget) return;

    auto r = rejection(row ? Stage::otherWindowOnTop : Stage::noNormalWindow, "WINDOW_OBSCURED");
    r.frontmostMatches = true;
    // Cover evidence exists only when a row was found.
    if (coverage) {
        r.coverSamePID = coverage->samePID;
        r.coverOpaque = coverage->opaque;
    }
    refuse(std::move(r), std::string(kCovered));
}

void TargetProof::verifyAXPoint(DisplayPoint point) {
    // Thrown without a report, like a missing target.
    if (!targetWindow_) throw HostFailure("WINDOW_UNAVAILABLE", "選択窓のAX要素がありません。");
    auto hit = queries_->elementAt(point);
    if (!found(hit)) {
        auto r = rejection(Stage::axHitFailed, "WINDOW_UNAVAILABLE");
        r.axError = diagnosticCode(hit.status);
        r.frontmostMatches = true;
        refuse(std::move(r), "操作位置のAX窓を確認できませんでした。");
    }
    AccessibilityElement element = *hit.element;
    // Climbs from the hit element through its parents, accepting the element itself or its
    // reported window when either equals the target window. At most kMaxAncestorWalk elements are
    // examined, and a failed parent read ends the walk as a mismatch.
    for (std::size_t examined = 1;; ++examined) {
        if (element == *targetWindow_) return;
        auto window = queries_->windowOf(element);
        if (found(window) && *window.element == *targetWindow_) return;
        if (examined == kMaxAncestorWalk) break;
        auto parent = queries_->parentOf(element);
        if (!found(parent)) break;
        element = *parent.element;
    }
    auto r = rejection(Stage::axHitMismatch, "WINDOW_AMBIGUOUS");
    r.frontmostMatches = true;
    refuse(std::move(r), "操作位置のAX窓が選択映像と一致しません。");
}

void TargetProof::verifyKeyboardTarget(bool requestingAccessibility) {
    const InputTarget& target = requireTarget();
    requireFrontmost(target);

    // Focus is proved before the frame is read, so a wrong focus is reported as a focus refusal,
    // not a frame refusal.
    AccessibilityElement element = verifyKeyboardFocus(requestingAccessibility);

    auto frame = queries_->frame(element);
    std::optional<DisplayRect> visible;
    // A missing, non-finite or zero-size frame is rejected, as is one lying wholly outside the
    // target's frame. A field half outside the window is checked at the centre of its inside half.
    if (frame && frame->isFinite() && frame->width > 0 && frame->height > 0) {
        DisplayRect common = frame->intersection(target.frame);
        if (!common.isEmpty()) visible = common;
    }
    if (!visible) {
        auto r = rejection(Stage::focusedElementFrame, "FOREGROUND_DENIED");
        r.frontmostMatches = true;
        refuse(std::move(r), "キーボードの入力先の位置を確認できませんでした。");
    }
    // This proves the focused element is uncovered. It may refuse at pointer stages under the
    // keyboard command's label.
    verifyPointer(visible->centre());
}

AccessibilityElement TargetProof::verifyKeyboardFocus(bool requestingAccessibility) {
    // Both the target and its window element are needed, and either one missing throws without a
    // report.
    if (!target_ || !targetWindow_) throw HostFailure("INPUT_UNAVAILABLE", std::string(kNoTarget));
    const std::int32_t pid = target_->pid;

    auto focusedWindow = queries_->focusedWindow(pid);
    if (!found(focusedWindow))
        refuse(focusReadRejection(focusedWindow, Stage::focusedWindowError, Stage::focusedWindowType),
               std::string(kNoFocusedWindow));
    // A mismatch is not refused here. It is recorded in any later refusal and decided together
    // with the path below.
    const bool windowMatches = *focusedWindow.element == *targetWindow_;

    auto focused = queries_->focusedElement(pid);
    if (!found(focused)) {
        auto r = focusReadRejection(focused, Stage::focusedElementError, Stage::focusedElementType);
        r.windowMatches = windowMatches;
        std::string detail(kNoFocusedElement);
        // Some applications publish their focus only when asked; ask once per launch, and
        // tell the viewer to try again shortly.
        if (requestingAccessibility && focused.status == AccessibilityStatus::noValue && windowMatches &&
            requestManualAccessibility(pid))
            detail = HostL10n::kSpecialDetail;
        // The special detail replaces the usual one only when the request was written in this very
        // call. Later tries within the same launch get the plain detail.
        refuse(std::move(r), std::move(detail));
    }

    // The path holds the focused element and its ancestors up to the target window, capped at
    // kMaxAncestorWalk entries. A failed parent read ends it early, so the window may be absent
    // from it.
    KeyboardFocusEvidence evidence{*targetWindow_, {}};
    AccessibilityElement element = *focused.element;
    for (;;) {
        evidence.path.push_back(element);
        if (element == *targetWindow_ || evidence.path.size() >= kMaxAncestorWalk) break;
        auto parent = queries_->parentOf(element);
        if (!found(parent)) break;
        element = *parent.element;
    }

    // The frontmost application is read again after the focus reads, so a switch during them is
    // caught.
    auto front = stack_->frontmostPID();
    const bool frontMatches = front && *front == pid;
    const bool pathContains = evidence.pathContains();
    // All three must hold. The refusal records each one so the log shows which failed.
    if (frontMatches && windowMatches && pathContains) return *focused.element;

    auto r = rejection(Stage::focusPathMismatch, "FOREGROUND_DENIED");
    r.frontmostMatches = frontMatches;
    r.windowMatches = windowMatches;
    r.pathContains = pathContains;
    refuse(std::move(r), "キーボードの入力先が別の窓です。対象を選び直してください。");
}

bool TargetProof::requestManualAccessibility(std::int32_t pid) {
    // Returns false without asking when a screen reader is on, the launch cannot be stamped, or
    // this launch was already asked. Because the set is keyed by pid and launch, a reused pid
    // counts as new.
    if (focusPublication_->screenReaderEnabled()) return false;
    auto launch = focusPublication_->launchStamp(pid);
    if (!launch) return false;
    // The launch is marked before the outcome is known, so a failed or not-settable request is
    // never retried for it.
    if (!manualAccessibilityRequested_.insert(ProcessIdentity{pid, *launch}).second) return false;

    std::string_view outcome;
    switch (focusPublication_->readiness(pid)) {
        case FocusPublication::Readiness::unreachable: outcome = "write_failed"; break;
        case FocusPublication::Readiness::notSettable: outcome = "not_settable"; break;
        case FocusPublication::Readiness::settable: {
            // The pid may have been reused by another program since the launch was noted.
            auto again = focusPublication_->launchStamp(pid);
            if (!again || *again != *launch)
                outcome = "identity_changed";
            else
                outcome = focusPublication_->request(pid) == AccessibilityStatus::success ? "written" : "write_failed";
            break;
        }
    }
    runtime::log::get("Input")->info("manual accessibility request result={}", outcome);
    // Only "written" returns true, which is what lets the caller show the special detail.
    return outcome == "written";
}

}  // namespace quillon
