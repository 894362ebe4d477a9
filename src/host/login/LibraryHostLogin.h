#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/login/HostLoginService.h"
#include "runtime/Awaitable.h"
#include "vellicor/form/LocalForm.h"
#include "vellicor/form/LocalKeyholes.h"
#include "vellicor/form/LocalRules.h"
#include "vellicor/keys/DeviceKeys.h"
#include "vellicor/keys/HttpSession.h"
#include "vellicor/keys/KeyholeClient.h"
#include "vellicor/keys/PassStore.h"

namespace vellicor {
class LocalRequest;
}

namespace quillon {

class UserDefaults;

// The login service over the package: the pairing coordinator for sign-in and pairing, the
// registry client and device keys for the registry, and the admitted marker (the item
// "admitted" of its own store, holding the registry entry id) for "this computer was admitted".
//
// Threads: called on the main executor. Every store access (secret-store calls that block) and
// every registry call runs on the coordinator's strand, which the composition root puts on the
// blocking pool; results come back on the caller's executor. `signalHeader` and
// `forgetAdmission` are synchronous, as the controller needs them, and touch the stores on the
// caller's thread. All fields are fixed at construction.
//
// A sign-out that could not remove everything from the secret store (a locked or unavailable
// keyring) is recorded in the user defaults; until a later restore has removed what was left,
// restore reports the failure instead of a state, so a device key and marker left behind never
// read as "admitted".
class LibraryHostLogin final : public HostLoginService, public std::enable_shared_from_this<LibraryHostLogin> {
public:
    static constexpr const char* admittedItem = "admitted";
    // The user-defaults flag of a sign-out whose removals are not all done.
    static constexpr const char* signOutPendingKey = "signOutPending";

    // Waits for the parent device's reply to a shown request; the accepted admission record is
    // then in `request->add()`. Throws the pairing failure.
    using ReplyWait = std::function<runtime::Awaitable<void>(std::shared_ptr<vellicor::LocalRequest>)>;
    // Makes the pairing coordinator (LocalForm::live in the application, scripted hooks in tests).
    using FormFactory = std::function<std::shared_ptr<vellicor::LocalForm>(
        vellicor::LocalRules, std::shared_ptr<vellicor::PassStore>, std::optional<vellicor::LocalKeyholes>,
        vellicor::LocalForm::Log)>;

    struct Services {
        std::shared_ptr<vellicor::HttpSession> http;  // the registry client's session
        FormFactory makeForm;
        ReplyWait awaitReply;
        std::shared_ptr<UserDefaults> defaults;  // where an unfinished sign-out is recorded
    };

    // Builds, in this order: the registry client on `base` + "/v1" for "quillon", the registry
    // hooks (leaving through the client), the coordinator with the host's rules and a log hook to
    // the "login" log, and the signalling addresses. Throws what the client, the hooks or the
    // rules refuse (VellicorError "bad_request" for an unusable base, std::invalid_argument for
    // inconsistent rules).
    static std::shared_ptr<LibraryHostLogin> create(std::string base, std::shared_ptr<vellicor::DeviceKeys> keys,
                                                    std::shared_ptr<vellicor::PassStore> formStore,
                                                    std::shared_ptr<vellicor::PassStore> admittedStore,
                                                    Services services);

    std::string signalURL() const override { return signalURL_; }
    runtime::Awaitable<HostLoginState> restore() override;
    runtime::Awaitable<std::shared_ptr<HostJoinRequest>> makeRequest(std::string provider) override;
    runtime::Awaitable<void> signOut() override;
    std::optional<std::string> signalHeader() override;
    void useServerTime(std::int64_t serverMillis) override;
    void forgetAdmission() override;

    const std::string& signedSignalURL() const { return signedSignalURL_; }
    const std::shared_ptr<vellicor::LocalForm>& form() const { return form_; }
    const std::shared_ptr<vellicor::KeyholeClient>& client() const { return client_; }

    struct Token {};
    LibraryHostLogin(Token, std::shared_ptr<vellicor::KeyholeClient> client, std::shared_ptr<vellicor::DeviceKeys> keys,
                     std::shared_ptr<vellicor::PassStore> admittedStore, Services services);

private:
    static runtime::Awaitable<HostLoginState> readState(std::shared_ptr<LibraryHostLogin> self);
    static runtime::Awaitable<void> removeMarker(std::shared_ptr<vellicor::PassStore> store);
    static runtime::Awaitable<void> dropKey(std::shared_ptr<vellicor::DeviceKeys> keys);
    // Leaves the registry, then removes the device key, the kept sign-in and the marker, and
    // records or clears an unfinished sign-out; a failure is thrown after all were tried.
    static runtime::Awaitable<void> signOutSteps(std::shared_ptr<LibraryHostLogin> self);
    static runtime::Awaitable<void> leaveRegistry(std::shared_ptr<vellicor::KeyholeClient> client);
    // Removes the device key, the kept sign-in and the marker; the first failure is thrown
    // after all three were tried.
    static runtime::Awaitable<void> removeLocally(std::shared_ptr<LibraryHostLogin> self);
    static runtime::Awaitable<void> setPending(std::shared_ptr<LibraryHostLogin> self, bool pending);
    bool pending() const;

    const std::shared_ptr<vellicor::KeyholeClient> client_;
    const std::shared_ptr<vellicor::DeviceKeys> keys_;
    const std::shared_ptr<vellicor::PassStore> admittedStore_;
    const Services services_;
    std::shared_ptr<vellicor::LocalForm> form_;  // set once by create
    std::string signalURL_;                     // set once by create
    std::string signedSignalURL_;               // set once by create
};

}  // namespace quillon
