// The issuing side's wait for the parent device's reply and the "taken" answer.

#include "runtime/Asio.h"
#include "vellicor/form/LocalForm.h"
#include "vellicor/form/LocalRequest.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/LocalChannel.h"
#include "vellicor/local/LocalSeal.h"
#include "vellicor/local/LocalServer.h"
#include "vellicor/local/LocalTaken.h"

namespace vellicor {
namespace {

// Seals an empty "taken" message with the request's key and id under the taken tag, then sends it
// on the channel.
runtime::Awaitable<void> sendTaken(std::shared_ptr<LocalChannel> channel, Bytes key, std::string id) {
    const Bytes frame = LocalSeal::seal(LocalTaken{}.encode(), key, id, LocalSeal::kTaken);
    co_await channel->send(frame);
}

}  // namespace

runtime::Awaitable<LocalOutcome> LocalRequest::awaitOutcome() {
    co_return co_await waitFor(shared_from_this());
}

// Same wait as `awaitOutcome`, with the outcome discarded.
runtime::Awaitable<void> LocalRequest::awaitReply() { co_await waitFor(shared_from_this()); }

// The first delivery either carries a finished outcome, which is returned, or a connection whose
// reply is checked.
runtime::Awaitable<LocalOutcome> LocalRequest::waitFor(std::shared_ptr<LocalRequest> self) {
    auto delivering = self->f_.server->firstDelivery();
    const LocalDelivery delivery = co_await std::move(delivering);
    if (const auto* returned = delivery.returned()) co_return returned->get();
    const auto* connection = delivery.connection();
    co_return co_await acceptConnection(self, connection->reply, connection->channel);
}

// The record callback holds the request weakly and stores any accepted record in it. After a
// successful check "taken" is sent; a send failure is rethrown. After a failed check "taken" is
// sent only if a record was already kept, ignoring send errors, and the check failure is rethrown.
// The channel is cancelled on every path.
runtime::Awaitable<LocalOutcome> LocalRequest::acceptConnection(std::shared_ptr<LocalRequest> self, LocalReply reply,
                                                                std::shared_ptr<LocalChannel> channel) {
    std::weak_ptr<LocalRequest> weak = self;
    LocalForm::OnAdd onAdd = [weak](std::optional<Add> add) {
        if (auto request = weak.lock()) request->keep(std::move(add));
    };
    std::exception_ptr failure;
    try {
        co_await self->f_.form->acceptChecked(std::move(reply), std::move(onAdd));
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        std::exception_ptr unsent;
        try {
            co_await sendTaken(channel, self->f_.key, self->f_.id);
        } catch (...) {
            unsent = std::current_exception();
        }
        channel->cancel();
        if (unsent) std::rethrow_exception(unsent);
        co_return LocalOutcome{self->add()};
    }
    // A record that was handed over before the check failed was taken all the same: the parent
    // device hears so, and the caller still finds it in `add`.
    if (self->add()) {
        try {
            co_await sendTaken(channel, self->f_.key, self->f_.id);
        } catch (...) {
        }
    }
    channel->cancel();
    std::rethrow_exception(failure);
}

// Delegates to the coordinator with the request id and its link builder.
runtime::Awaitable<std::string> LocalRequest::boundCode() {
    auto form = f_.form;
    auto id = f_.id;
    auto build = f_.buildCode;
    co_return co_await form->boundCode(std::move(id), std::move(build));
}

}  // namespace vellicor
