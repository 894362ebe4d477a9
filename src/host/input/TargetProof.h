#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "host/core/DisplayPoint.h"
#include "host/core/AccessibilityElement.h"
#include "host/input/FocusPublication.h"
#include "host/input/InputRejection.h"
#include "host/input/InputTarget.h"
#include "host/input/ProcessIdentity.h"
#include "host/input/WindowListRow.h"
#include "host/input/WindowQueries.h"
#include "host/input/WindowStack.h"

namespace quillon {

// The input target and the proof, from the live desktop, that input will reach it and nothing
// else: the target's application is in front, no other window covers the point, the element
// under the point belongs to the target window, and for keys the keyboard focus is inside it.
// Every refusal is reported as an InputRejection (through a limiter that coalesces streaming
// repeats) and thrown as a HostFailure. Nothing is cached: each check reads the desktop afresh.
//
// Lives on the main executor with HostInput; nothing here is thread-safe.
class TargetProof {
public:
    // The label that refusals of the current operation carry.
    struct RejectionLabel {
        InputRejection::Command command = InputRejection::Command::other;
        std::optional<std::int64_t> id;

        bool operator==(const RejectionLabel&) const = default;
    };

    using RejectionSink = std::function<void(const InputRejection&)>;

    // Bound of the ancestor walks, so a cyclic or very deep tree cannot hang a check.
    static constexpr std::size_t kMaxAncestorWalk = 64;

    TargetProof(std::shared_ptr<WindowStack> stack, std::shared_ptr<WindowQueries> queries,
                std::shared_ptr<FocusPublication> focusPublication);

    const std::optional<InputTarget>& target() const { return target_; }
    const std::optional<AccessibilityElement>& targetWindow() const { return targetWindow_; }
    void setTarget(InputTarget target) { target_ = std::move(target); }
    void setTargetWindow(AccessibilityElement window) { targetWindow_ = window; }
    void clearTarget() {
        target_.reset();
        targetWindow_.reset();
    }

    // Labels the refusals of the operation that begins.
    void label(RejectionLabel label) { label_ = label; }
    // Where admitted rejections go; InputRejection::log unless replaced.
    void setRecordRejection(RejectionSink sink) { recordRejection_ = std::move(sink); }

    // The pointer check at a point: `focus` then `verifyAXPoint`.
    void verifyPointer(DisplayPoint point);
    // The target's application is in front and the front normal window under the point is
    // the target window.
    void focus(DisplayPoint point);
    // The element under the point belongs to the target window.
    void verifyAXPoint(DisplayPoint point);
    // The keyboard focus is inside the target window and the focused element is uncovered.
    void verifyKeyboardTarget(bool requestingAccessibility);
    // The keyboard focus is inside the target window; yields the focused element.
    AccessibilityElement verifyKeyboardFocus(bool requestingAccessibility);
    // Asks an application, once per launch, to publish its focus; true when the request was
    // written in this call. Never throws.
    bool requestManualAccessibility(std::int32_t pid);

    // The first visible normal window row containing the point.
    static std::optional<WindowListRow> frontNormalRow(DisplayPoint point, const std::vector<WindowListRow>& rows);

private:
    // Reports the refusal (through the limiter) and throws its failure.
    [[noreturn]] void refuse(InputRejection rejection, std::string detail);
    InputRejection rejection(InputRejection::Stage stage, std::string code) const;
    // The refusal of a focus read that failed (`failed`) or gave no element (`empty`).
    InputRejection focusReadRejection(const WindowQueries::ElementRead& read, InputRejection::Stage failed,
                                      InputRejection::Stage empty) const;
    // The target, or "INPUT_UNAVAILABLE" without a report.
    const InputTarget& requireTarget() const;
    // "FOREGROUND_DENIED" unless the target's application is frontmost.
    void requireFrontmost(const InputTarget& target);

    const std::shared_ptr<WindowStack> stack_;
    const std::shared_ptr<WindowQueries> queries_;
    const std::shared_ptr<FocusPublication> focusPublication_;
    std::optional<InputTarget> target_;
    std::optional<AccessibilityElement> targetWindow_;
    RejectionLabel label_;
    InputRejection::Limiter limiter_;
    RejectionSink recordRejection_ = InputRejection::log;
    std::unordered_set<ProcessIdentity, ProcessIdentity::Hash> manualAccessibilityRequested_;
};

}  // namespace quillon
