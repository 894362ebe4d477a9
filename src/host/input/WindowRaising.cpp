/*
 * Raises a target's window in three stages. `activate` polls WindowStack's frontmost pid until it
 * matches or kActivationWait runs out. `window` finds the target again by passing every window's
 * title and frame to WindowCatalog::matchIndex. `raise` chains the two, restoring a minimised
 * window before raising it, and turns each failure into a HostFailure with its own code.
 */
#include "host/input/WindowRaising.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/core/HostFailure.h"
#include "host/media/WindowCatalog.h"
#include "runtime/Asio.h"
#include "runtime/PollUntil.h"

namespace quillon {

WindowRaising::WindowRaising(std::shared_ptr<WindowStack> stack, std::shared_ptr<WindowQueries> queries,
                             std::shared_ptr<WindowActivation> activation, runtime::MonotonicNow now,
                             runtime::Sleeper sleep)
    : stack_(std::move(stack)),
      queries_(std::move(queries)),
      activation_(std::move(activation)),
      now_(std::move(now)),
      sleep_(std::move(sleep)) {}

runtime::Awaitable<bool> WindowRaising::activate(std::int32_t pid) {
    // Held as a std::function so pollUntil can call it repeatedly; each call reads the frontmost
    // pid afresh, and an absent pid never equals `pid`.
    std::function<bool()> inFront = [this, pid] { return stack_->frontmostPID() == pid; };
    if (inFront()) co_return true;
    // False here means no running application has this pid, so there is nothing to wait for.
    if (!activation_->activateApplication(pid)) co_return false;
    // The poll's own result is ignored; the read below decides, so a front change landing at the
    // deadline still counts.
    co_await runtime::pollUntil(inFront, kActivationWait, kPollInterval, now_, sleep_);
    co_return inFront();
}

AccessibilityElement WindowRaising::window(const InputTarget& target) {
    auto list = queries_->windows(target.pid);
    if (list.status != AccessibilityStatus::success || !list.windows)
        throw HostFailure("WINDOW_UNAVAILABLE", "対象アプリの窓を確認できませんでした。");
    const std::vector<AccessibilityElement>& windows = *list.windows;
    // Titles and frames run parallel to `windows`, so the index matchIndex returns picks the
    // window at the same position; an unreadable title or frame stays an empty optional and does
    // not shift the lists.
    std::vector<std::optional<std::string>> titles;
    std::vector<std::optional<DisplayRect>> frames;
    for (auto window : windows) {
        titles.push_back(queries_->title(window));
        frames.push_back(queries_->frame(window));
    }
    auto index = WindowCatalog::matchIndex(titles, frames, target.title, target.frame);
    if (!index) throw HostFailure("WINDOW_AMBIGUOUS", "選んだ映像に対応するAX窓を一意に確認できません。");
    return windows[*index];
}

runtime::Awaitable<AccessibilityElement> WindowRaising::raise(InputTarget target) {
    bool frontmost = co_await activate(target.pid);
    if (!frontmost) throw HostFailure("FOREGROUND_DENIED", "対象アプリを前面にできませんでした。");
    AccessibilityElement found = window(target);
    // `minimized` gives false when it cannot be read, so an unreadable state skips the restore.
    if (queries_->minimized(found) && activation_->restore(found) != AccessibilityStatus::success)
        throw HostFailure("WINDOW_MINIMIZED", "最小化された窓を復元できませんでした。");
    auto raised = activation_->raise(found);
    // `unsupported` is tolerated: the application is already frontmost, so a window without a
    // raise action is still returned.
    if (raised != AccessibilityStatus::success && raised != AccessibilityStatus::unsupported)
        throw HostFailure("FOREGROUND_DENIED", "対象ウィンドウを前面にできませんでした。");
    co_return found;
}

}  // namespace quillon
