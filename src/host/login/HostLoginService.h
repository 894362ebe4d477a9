#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/login/HostLoginState.h"
#include "runtime/Awaitable.h"

namespace quillon {

class HostJoinRequest;

// Sign-in, pairing and the device key as the session controller and the join model use them.
//
// Called on the main executor. The asynchronous operations do their work off it and resume the
// caller on its own executor; failures are thrown as the package's or the host's error values.
class HostLoginService {
public:
    virtual ~HostLoginService() = default;

    // The signalling address handed to the transport helper.
    virtual std::string signalURL() const = 0;

    // Reads the kept sign-in, the admitted marker and the device key.
    virtual runtime::Awaitable<HostLoginState> restore() = 0;

    // Signs in with `provider` ("apple" or "google") and prepares a pairing request.
    virtual runtime::Awaitable<std::shared_ptr<HostJoinRequest>> makeRequest(std::string provider) = 0;

    // Leaves the registry (its failure ignored), drops the kept sign-in and every open pairing
    // request, and deletes the admitted marker.
    virtual runtime::Awaitable<void> signOut() = 0;

    // The signed header the helper presents to the signalling service; none without a usable
    // device key.
    virtual std::optional<std::string> signalHeader() = 0;

    // Corrects the signing clock to the service's time, in milliseconds since 1970.
    virtual void useServerTime(std::int64_t serverMillis) = 0;

    // Deletes the admitted marker.
    virtual void forgetAdmission() = 0;
};

}  // namespace quillon
