#pragma once

#include <chrono>
#include <string>

#include "runtime/Awaitable.h"

namespace quillon {

// One pairing request on show: the join link to present as a QR code, when it expires, the
// wait for the parent device's reply and the registration of the admission record it brought.
//
// Called on the main executor; the asynchronous operations run their work elsewhere and resume
// the caller on its own executor.
class HostJoinRequest {
public:
    virtual ~HostJoinRequest() = default;

    virtual std::string qr() const = 0;
    virtual std::chrono::system_clock::time_point expiresAt() const = 0;

    // True when the parent device's reply brought an admission record; throws the pairing
    // failure otherwise.
    virtual runtime::Awaitable<bool> awaitReply() = 0;

    // Sends the received admission record to the registry and stores the admitted marker;
    // throws the registry's or the store's failure.
    virtual runtime::Awaitable<void> sendAdd() = 0;

    // Ends the request's pairing listener.
    virtual void close() = 0;
};

}  // namespace quillon
