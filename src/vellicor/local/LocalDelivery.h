#pragma once

#include <exception>
#include <memory>
#include <variant>

#include "vellicor/local/LocalOutcome.h"
#include "vellicor/local/LocalReply.h"

namespace vellicor {

class LocalChannel;

// The first result of a pairing server, as it hands it to its request: either a reply that
// came over TCP with the channel it came on (still open, so the issuer can answer "taken" on
// it), or the judged result of a reply that came back inside a return link.
struct LocalDelivery {
    struct Connection {
        LocalReply reply;
        std::shared_ptr<LocalChannel> channel;
    };

    struct Returned {
        std::variant<LocalOutcome, std::exception_ptr> result;

        // The outcome, or the failure rethrown.
        LocalOutcome get() const {
            if (auto* e = std::get_if<std::exception_ptr>(&result)) std::rethrow_exception(*e);
            return std::get<LocalOutcome>(result);
        }
    };

    std::variant<Connection, Returned> value;

    const Connection* connection() const { return std::get_if<Connection>(&value); }
    const Returned* returned() const { return std::get_if<Returned>(&value); }
};

}  // namespace vellicor
