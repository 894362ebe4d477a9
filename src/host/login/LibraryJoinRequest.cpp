/*
 * Wraps one pairing request: it exposes its QR and expiry, waits for the parent device's reply,
 * then sends the admission record to the registry. After the registry accepts it, the returned
 * entry id is stored as the admitted marker. awaitReply has to come first, since sendAdd throws
 * "add_missing" without a record. The registry call and the store write run on the work executor.
 * The static helpers hold a shared_ptr to the object across suspensions.
 */
#include "host/login/LibraryJoinRequest.h"

#include <utility>

#include "runtime/Asio.h"
#include "runtime/Cancelled.h"
#include "runtime/RunOn.h"
#include "vellicor/form/LocalRequest.h"
#include "vellicor/keys/KeyholeClient.h"
#include "vellicor/keys/PassStore.h"
#include "vellicor/keys/VellicorError.h"

namespace quillon {

// work is the pairing coordinator's executor, as handed in by LibraryHostLogin::makeRequest.
LibraryJoinRequest::LibraryJoinRequest(std::shared_ptr<vellicor::LocalRequest> request,
                                       std::shared_ptr<vellicor::KeyholeClient> client,
                                       std::shared_ptr<vellicor::PassStore> admittedStore,
                                       LibraryHostLogin::ReplyWait wait, runtime::Executor work)
    : request_(std::move(request)),
      client_(std::move(client)),
      admittedStore_(std::move(admittedStore)),
      wait_(std::move(wait)),
      work_(std::move(work)) {}

std::string LibraryJoinRequest::qr() const { return request_->qr(); }

std::chrono::system_clock::time_point LibraryJoinRequest::expiresAt() const { return request_->expiresAt(); }

void LibraryJoinRequest::close() { request_->close(); }

runtime::Awaitable<bool> LibraryJoinRequest::awaitReply() { return waitFor(shared_from_this()); }

// Returns true when a record arrived and false when the wait ended cleanly without one. If the
// wait throws "connection_closed" after a record came, the result is still true; with no record,
// that error is rethrown. Cancellation always propagates, even with a record present.
runtime::Awaitable<bool> LibraryJoinRequest::waitFor(std::shared_ptr<LibraryJoinRequest> self) {
    std::exception_ptr error;
    try {
        co_await self->wait_(self->request_);
    } catch (const runtime::Cancelled&) {
        throw;
    } catch (...) {
        error = std::current_exception();
    }
    const bool delivered = self->request_->add().has_value();
    // A record that arrived before the wait broke off is still the parent device's answer.
    if (!error || delivered) co_return delivered;
    std::rethrow_exception(error);
}

runtime::Awaitable<void> LibraryJoinRequest::sendAdd() { return send(shared_from_this()); }

// The marker is written only after the registry accepted the record; a failed send leaves no
// marker. A failed write leaves a registry entry without a marker.
runtime::Awaitable<void> LibraryJoinRequest::send(std::shared_ptr<LibraryJoinRequest> self) {
    auto add = self->request_->add();
    if (!add) throw vellicor::VellicorError("add_missing");
    auto sending = self->client_->sendAdd(std::move(*add));
    const auto entry = co_await runtime::runOn(self->work_, std::move(sending));
    auto writing = writeMarker(self->admittedStore_, entry.entry);
    co_await runtime::runOn(self->work_, std::move(writing));
}

runtime::Awaitable<void> LibraryJoinRequest::writeMarker(std::shared_ptr<vellicor::PassStore> store, std::string entry) {
    // The entry id is stored as the raw bytes of its string under the "admitted" item.
    store->write(LibraryHostLogin::admittedItem, vellicor::Bytes(entry.begin(), entry.end()));
    co_return;
}

}  // namespace quillon
