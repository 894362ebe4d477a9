#pragma once

#include <string>
#include <utility>

#include "vellicor/keys/HttpSession.h"

namespace testsupport {

// An HTTP session that answers every request with one status and body, at once and without a
// network: for fuzz targets that feed arbitrary answers to the code that reads them.
class FixedAnswerSession final : public vellicor::HttpSession {
public:
    FixedAnswerSession(long status, std::string body) : status_(status), body_(std::move(body)) {}

    runtime::Awaitable<vellicor::HttpResponse> send(vellicor::HttpRequest) override {
        vellicor::HttpResponse response;
        response.status = status_;
        response.body = body_;
        co_return response;
    }

private:
    long status_;
    std::string body_;
};

}  // namespace testsupport
