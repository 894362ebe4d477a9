/*
 * Guards the kept admission record with the request's own lock and hands sign-in keeping to the
 * coordinator by request id. Closing ends the request through its server.
 */
#include "vellicor/form/LocalRequest.h"

#include "runtime/Asio.h"
#include "vellicor/form/LocalForm.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/LocalServer.h"

namespace vellicor {

std::optional<Add> LocalRequest::add() const {
    std::lock_guard guard(lock_);
    return kept_;
}

void LocalRequest::keep(std::optional<Add> add) {
    std::lock_guard guard(lock_);
    kept_ = std::move(add);
}

runtime::Awaitable<void> LocalRequest::keepSignIn() {
    auto form = f_.form;
    auto id = f_.id;
    co_await form->keepRequestSignIn(std::move(id));
}

void LocalRequest::close() { f_.server->finish(VellicorError("request_gone"), true); }

}  // namespace vellicor
