#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "host/login/HostJoinRequest.h"
#include "host/login/LibraryHostLogin.h"
#include "runtime/Awaitable.h"

namespace vellicor {
class KeyholeClient;
class LocalRequest;
class PassStore;
}  // namespace vellicor

namespace quillon {

// One shown pairing request of LibraryHostLogin: the coordinator's request, the same registry
// client and admitted-marker store as the login service's, and the strand on which store and
// registry calls run. All fields are fixed.
class LibraryJoinRequest final : public HostJoinRequest, public std::enable_shared_from_this<LibraryJoinRequest> {
public:
    LibraryJoinRequest(std::shared_ptr<vellicor::LocalRequest> request, std::shared_ptr<vellicor::KeyholeClient> client,
                       std::shared_ptr<vellicor::PassStore> admittedStore, LibraryHostLogin::ReplyWait wait,
                       runtime::Executor work);

    std::string qr() const override;
    std::chrono::system_clock::time_point expiresAt() const override;
    // True when an admission record arrived; a failed wait after one arrived still counts.
    runtime::Awaitable<bool> awaitReply() override;
    // "add_missing" without a record; the registry's failure unchanged; then the marker write.
    runtime::Awaitable<void> sendAdd() override;
    void close() override;

private:
    static runtime::Awaitable<bool> waitFor(std::shared_ptr<LibraryJoinRequest> self);
    static runtime::Awaitable<void> send(std::shared_ptr<LibraryJoinRequest> self);
    static runtime::Awaitable<void> writeMarker(std::shared_ptr<vellicor::PassStore> store, std::string entry);

    const std::shared_ptr<vellicor::LocalRequest> request_;
    const std::shared_ptr<vellicor::KeyholeClient> client_;
    const std::shared_ptr<vellicor::PassStore> admittedStore_;
    const LibraryHostLogin::ReplyWait wait_;
    const runtime::Executor work_;
};

}  // namespace quillon
