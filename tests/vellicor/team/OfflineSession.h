#pragma once

#include "vellicor/keys/HttpSession.h"

namespace teamtest {

// A session that never reaches the service: every request fails as a transport failure.
class OfflineSession final : public vellicor::HttpSession {
public:
    runtime::Awaitable<vellicor::HttpResponse> send(vellicor::HttpRequest) override {
        throw vellicor::HttpTransportError("unreachable");
        co_return vellicor::HttpResponse{};
    }
};

}  // namespace teamtest
