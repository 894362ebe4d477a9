// Selecting the streamed window and reacting to a failure of the running picture.

#include <algorithm>
#include <utility>

#include "host/core/HostFailure.h"
#include "host/core/HostL10n.h"
#include "host/session/ErrorText.h"
#include "host/session/MacHostController.h"
#include "host/session/TransportSession.h"
#include "runtime/Asio.h"
#include "runtime/Bundle.h"

namespace quillon {

// Tears the current picture down, then finds the window in a fresh listing. Starting the
// found window's picture (input target, capture, audio) and the selection during a recovery
// generation are the capture-ownership part's; until then a found window leaves an empty
// surface.
runtime::Awaitable<void> MacHostController::select(std::string windowID, std::optional<VideoProfile> /*quality*/,
                                                   bool /*explicitSelection*/) {
    auto self = shared_from_this();
    if (recoveryPhase_.kind() != HostRecoveryPhase::Kind::legacy) {
        throw HostFailure("INPUT_UNAVAILABLE", "回復画面の操作を準備しています。");
    }
    if (!connected_.get() || stopping_ || transitioning_ || releasing_ || !stranded_.empty() || !transport_ ||
        !videoPort_) {
        throw HostFailure("INPUT_UNAVAILABLE", "直接接続がありません。");
    }
    transitioning_ = true;
    const auto child = transport_;
    const auto generation = ++gate_.generation;
    catalog_->advanceRefreshRevision();

    std::exception_ptr failure;
    try {
        auto media = detachSurface();
        publishState();
        co_await cleanup(std::move(media));
        const bool cancelledAfterCleanup = co_await runtime::isCancelled();
        if (!active(generation, child, cancelledAfterCleanup)) {
            throw HostFailure("OPERATION_CANCELLED", "窓の選択は中断されました。");
        }
        const auto entries = co_await catalog_->refresh();
        const bool cancelledAfterListing = co_await runtime::isCancelled();
        if (!active(generation, child, cancelledAfterListing)) {
            throw HostFailure("OPERATION_CANCELLED", "窓の選択は中断されました。");
        }
        const bool listed = std::any_of(entries.begin(), entries.end(),
                                        [&](const WindowCatalog::Entry& entry) { return entry.id == windowID; });
        if (!listed) throw HostFailure("WINDOW_NOT_FOUND", "一覧を更新して窓を選んでください。");
    } catch (...) {
        failure = std::current_exception();
    }
    transitioning_ = false;
    resumeAfterReleaseIfNeeded();
    if (failure) std::rethrow_exception(failure);
}

void MacHostController::captureFailed(const HostFailure& failure) {
    if (!connected_.get() || releasing_) return;
    show(failure.message());

    if (recoveryPhase_.kind() == HostRecoveryPhase::Kind::legacy) {
        const auto generation = ++gate_.generation;
        catalog_->advanceRefreshRevision();
        auto media = detachSurface();
        releasing_ = true;
        publishState();
        releaseTask_ = runtime::Task<bool>::spawn(
            services_.mainExecutor, legacyRelease(weak_from_this(), std::move(media), generation, failure));
        return;
    }

    // A recovery generation cannot show the failure: the session ends and is listened for
    // again. (A resumed generation returning to an empty surface instead is the recovery
    // part's.)
    gate_.advance();
    catalog_->advanceRefreshRevision();
    ++inputRevision_;
    resumedInputID_.reset();
    recoveryPhase_ = HostRecoveryPhase::cleaning();
    connected_.set(false);
    cancelHeartbeat();
    if (registrationWaiter_) {
        registrationWaiter_->continuation.fail(HostFailure("OPERATION_CANCELLED", "回復世代が変更されました。"));
        registrationWaiter_.reset();
    }
    if (recoveryTask_.valid()) recoveryTask_.cancel();
    cancelControlTail();
    auto media = detachSurface();
    releasing_ = true;
    releaseTask_ =
        runtime::Task<bool>::spawn(services_.mainExecutor, tearDownRelease(weak_from_this(), std::move(media)));
    rejectTransportEvent(failure.message(), true);
}

runtime::Awaitable<bool> MacHostController::legacyRelease(std::weak_ptr<MacHostController> weak, MediaResources media,
                                                          std::uint64_t generation, HostFailure failure) {
    auto self = weak.lock();
    if (!self) co_return false;
    std::exception_ptr stopFailure;
    try {
        co_await self->cleanup(std::move(media));
    } catch (...) {
        stopFailure = std::current_exception();
    }
    self->releasing_ = false;
    if (stopFailure) {
        const auto detail = "取得の後始末に失敗しました: " + ErrorText::describe(stopFailure);
        self->show(HostL10n::error("CAPTURE_STOP_FAILED", detail, HostL10n::japanese(), runtime::Bundle::main()));
    }
    const bool cancelled = co_await runtime::isCancelled();
    if (self->active(generation, nullptr, cancelled)) {
        self->sendError(std::nullopt, failure.code(), failure.message());
        co_await self->publishWindows(generation);
    }
    self->resumeAfterReleaseIfNeeded();
    co_return !stopFailure;
}

runtime::Awaitable<bool> MacHostController::tearDownRelease(std::weak_ptr<MacHostController> weak,
                                                            MediaResources media) {
    auto self = weak.lock();
    if (!self) co_return false;
    std::exception_ptr stopFailure;
    try {
        co_await self->cleanup(std::move(media));
    } catch (...) {
        stopFailure = std::current_exception();
    }
    self->releasing_ = false;
    if (!stopFailure) co_return true;
    const auto detail = "取得の後始末に失敗しました: " + ErrorText::describe(stopFailure);
    self->show(HostL10n::error("CAPTURE_STOP_FAILED", detail, HostL10n::japanese(), runtime::Bundle::main()));
    co_return false;
}

}  // namespace quillon
