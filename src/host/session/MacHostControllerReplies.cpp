// What the host tells the viewer: the window list, the state of the picture, errors, and the
// helper line that carries each message.

#include <algorithm>
#include <system_error>
#include <typeinfo>
#include <utility>

#include "host/core/HostFailure.h"
#include "host/media/HostVideoCapture.h"
#include "host/session/ErrorText.h"
#include "host/session/HostWire.h"
#include "host/session/MacHostController.h"
#include "host/session/TransportSession.h"
#include "runtime/Asio.h"
#include "runtime/Log.h"

namespace quillon {

namespace {

// Where a listing failure came from, for the log: the error's kind and its code.
std::pair<std::string, std::string> errorOrigin(const std::exception_ptr& error) {
    // Rethrowing lets the first matching handler choose the pair. For example, a std::system_error
    // from the generic category with value 2 gives {"generic", "2"}.
    try {
        std::rethrow_exception(error);
    } catch (const HostFailure& failure) {
        return {"HostFailure", failure.code()};
    } catch (const std::system_error& failure) {
        return {failure.code().category().name(), std::to_string(failure.code().value())};
    } catch (const std::exception& failure) {
        return {typeid(failure).name(), "0"};
    } catch (...) {
    }
    // Reached only when the error is none of the three known kinds.
    return {"unknown", "0"};
}

}  // namespace

// The controller is held for the whole listing. The generation is checked before and after the
// refresh, so a listing that finishes after a newer selection or stop reports nothing.
runtime::Awaitable<void> MacHostController::publishWindows(std::uint64_t generation) {
    auto self = shared_from_this();
    const bool cancelled = co_await runtime::isCancelled();
    if (!active(generation, nullptr, cancelled)) co_return;
    catalogLog_->info("refresh_start");

    std::vector<WindowCatalog::Entry> entries;
    std::exception_ptr failure;
    try {
        entries = co_await catalog_->refresh();
    } catch (...) {
        failure = std::current_exception();
    }
    const bool cancelledAfterListing = co_await runtime::isCancelled();
    const bool current = active(generation, nullptr, cancelledAfterListing);

    if (!failure) {
        catalogLog_->info("refresh_complete count={}", entries.size());
        catalogLog_->info("refresh_active value={}", current ? 1 : 0);
        if (!current) co_return;
        // With nothing selected, any list counts. A selected window missing from a fresh list
        // fails the picture with WINDOW_CLOSED, and no list is sent.
        const bool listed = !selected_ || std::any_of(entries.begin(), entries.end(),
                                                      [&](const auto& entry) { return entry.id == selected_->id; });
        if (!listed) {
            // The streamed window is gone: that is the picture's failure, not a list.
            captureFailed(HostFailure("WINDOW_CLOSED", "選んだ窓の寿命を確認できなくなりました。"));
            co_return;
        }
        catalogLog_->info("windows_enqueue count={}", entries.size());
        const std::optional<std::string> selectedID = selected_ ? std::optional(selected_->id) : std::nullopt;
        send(HostWire::windows(entries, selectedID));
        co_return;
    }

    // A stale failure is dropped. A current one is logged with its origin, then fails the picture
    // if a window is streamed, or else goes to the viewer as an error without a request id.
    if (!current) co_return;
    const auto [domain, code] = errorOrigin(failure);
    catalogLog_->error("refresh_failed domain={} code={}", domain, code);
    const auto description = ErrorText::describe(failure);
    if (selected_) {
        captureFailed(HostFailure("WINDOW_LIST_FAILED", description));
    } else {
        sendError(std::nullopt, "WINDOW_LIST_FAILED", description);
    }
}

void MacHostController::publishState(std::optional<std::int64_t> width, std::optional<std::int64_t> height,
                                     std::optional<VideoProfile> quality) {
    // The given quality applies only to this message; profile_ is left unchanged.
    const VideoProfile& profile = quality ? *quality : profile_;
    const auto fitted = selected_ ? profile.size(selected_->frame) : VideoProfile::PictureSize{};
    HostWire::State state;
    if (selected_) {
        state.title = selected_->title;
        state.windowID = selected_->id;
    }
    state.surfaceID = surfaceID_;
    state.videoSSRC = capture_ ? capture_->ssrc() : 0;
    state.videoTimestamp = videoTimestamp_;
    // Width and height come from an explicit argument first, then the live capture, then the
    // profile's fit of the selected frame. For example, select passes the fitted size before any
    // capture exists, then nullopt once the capture is owned.
    state.width = width ? *width : capture_ ? capture_->width() : fitted.width;
    state.height = height ? *height : capture_ ? capture_->height() : fitted.height;
    state.quality = profile.name;
    state.acceptsInput = capture_ && videoTimestamp_ && inputOpen();
    send(HostWire::state(state));
}

void MacHostController::sendError(std::optional<std::int64_t> id, const std::string& code, const std::string& message) {
    send(HostWire::error(id, code, message));
}

void MacHostController::send(const nlohmann::json& message) {
    // Messages are dropped while there is no connected viewer or transport.
    if (!connected_.get() || !transport_) return;
    try {
        transport_->send(HostWire::send(message));
    } catch (...) {
        // A message that cannot be written as JSON; failures of the write itself come back
        // from the link as its own error events.
        show(ErrorText::describe(std::current_exception()));
    }
}

}  // namespace quillon
