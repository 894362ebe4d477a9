/*
 * Checks the screen and input permissions through HostPermissionSystem and publishes the result as
 * observables on the main executor. refresh() and the two start actions spawn detached tasks, each
 * holding a shared pointer to the object. The request actions clear the action error, ask the
 * system, then run the same verify(). Each verify() takes a revision number. Only the newest check
 * that was not cancelled publishes its status, and onReadyChanged is called only when readiness
 * flips.
 */
#include "host/shell/HostPermissions.h"

#include <exception>

#include "host/core/HostL10n.h"
#include "runtime/Asio.h"
#include "runtime/Bundle.h"
#include "runtime/Cancelled.h"
#include "runtime/Task.h"

namespace quillon {

std::shared_ptr<HostPermissions> HostPermissions::create(std::shared_ptr<HostPermissionSystem> system,
                                                         runtime::Executor mainExecutor) {
    return std::shared_ptr<HostPermissions>(new HostPermissions(std::move(system), std::move(mainExecutor)));
}

HostPermissions::HostPermissions(std::shared_ptr<HostPermissionSystem> system, runtime::Executor mainExecutor)
    : system_(std::move(system)), main_(std::make_unique<runtime::Executor>(std::move(mainExecutor))) {}

void HostPermissions::refresh() {
    // Detached: a newer check makes this one's result irrelevant, never the other way round.
    runtime::Task<void>::spawn(*main_, runVerify(shared_from_this()));
}

runtime::Awaitable<void> HostPermissions::runVerify(std::shared_ptr<HostPermissions> self) {
    co_await self->verify();
}

void HostPermissions::startRequestScreen() {
    runtime::Task<void>::spawn(*main_, runRequestScreen(shared_from_this()));
}

void HostPermissions::startRequestAccessibility() {
    runtime::Task<void>::spawn(*main_, runRequestAccessibility(shared_from_this()));
}

runtime::Awaitable<void> HostPermissions::runRequestScreen(std::shared_ptr<HostPermissions> self) {
    co_await self->requestScreen();
}

runtime::Awaitable<void> HostPermissions::runRequestAccessibility(std::shared_ptr<HostPermissions> self) {
    co_await self->requestAccessibility();
}

runtime::Awaitable<void> HostPermissions::verify() {
    // For example, when a refresh takes number 1 and a request's check takes number 2 before the
    // refresh finishes, the refresh finds revision_ at 2 and drops its result.
    const std::uint64_t check = ++revision_;
    {
        // Only the checking flag changes here. The last screen and input values stay, and ready()
        // ignores checking, so readiness holds until the check publishes.
        auto marked = status_.get();
        marked.checking = true;
        status_.set(std::move(marked));
    }
    const bool trusted = system_->accessibilityTrusted();

    HostScreenAccess screen;
    if (!system_->screenPreflight()) {
        // After requestScreen reported a grant, a refusing preflight means the grant takes effect
        // only after a restart. Otherwise the system's reason is shown.
        screen = requestedScreen_ ? HostScreenAccess::restartRequired()
                                  : HostScreenAccess::notGranted(system_->screenRefusalReason());
    } else {
        try {
            co_await system_->screenEffective();
            screen = HostScreenAccess::ready();
        } catch (const HostScreenDeclined&) {
            screen = HostScreenAccess::restartRequired();
        } catch (...) {
            const auto error = std::current_exception();
            // A cancelled check publishes nothing, so the status keeps checking set.
            if (runtime::isCancellation(error)) co_return;
            // Rethrowing is the way to read the message of a standard exception. Any other type of
            // error is reported as "unknown error".
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                screen = HostScreenAccess::failed(e.what());
            } catch (...) {
                screen = HostScreenAccess::failed("unknown error");
            }
        }
    }

    // A newer check has started, so this result is stale.
    if (revision_ != check) co_return;
    if (co_await runtime::isCancelled()) co_return;

    // Readiness is compared with the last published status, so only an edge reaches
    // onReadyChanged, and only when that handler is set.
    const bool wasReady = status_.get().ready();
    status_.set(HostPermissionStatus{screen, trusted, false});
    const bool nowReady = status_.get().ready();
    if (nowReady != wasReady && onReadyChanged) onReadyChanged(nowReady);
}

runtime::Awaitable<void> HostPermissions::requestScreen() {
    actionError_.set(std::nullopt);
    // Keeps the latest answer, so a later refusal clears an earlier grant.
    requestedScreen_ = co_await system_->requestScreen();
    co_await verify();
}

runtime::Awaitable<void> HostPermissions::requestAccessibility() {
    actionError_.set(std::nullopt);
    system_->promptAccessibility();
    co_await verify();
}

void HostPermissions::openSettings(HostPermissionTarget target) {
    actionError_.set(std::nullopt);
    if (system_->open(target)) {
        // Only a visit to the screen pane is recorded.
        if (target == HostPermissionTarget::screen) screenSettingsVisited_.set(true);
        return;
    }
    // The Japanese sentence is the key looked up in the host's localization table.
    actionError_.set(runtime::Bundle::main().localizedString(settingsFailedText, HostL10n::kTable));
}

}  // namespace quillon
