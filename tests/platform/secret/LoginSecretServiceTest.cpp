// The login service over the real Secret Service: the three stores of the built-in stack as
// KeychainPassStores, the coordinator's strand on a blocking pool as in the application (the
// fixture is started once per process by SecretServiceKeychainTest.cpp's environment).

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/shell/MemoryUserDefaults.h"
#include "host/login/HostLoginStack.h"
#include "host/login/LibraryHostLogin.h"
#include "platform/secret/SecretServiceKeychain.h"
#include "runtime/Asio.h"
#include "runtime/BlockingPool.h"
#include "support/common/Await.h"
#include "support/http/PooledHttp.h"
#include "support/registry/FakeRegistry.h"
#include "vellicor/form/LocalForm.h"
#include "vellicor/keys/KeychainPassStore.h"
#include "vellicor/keys/VellicorError.h"

namespace quillon {
namespace {

runtime::Awaitable<vellicor::Bytes> noKeySet(std::string) {
    throw vellicor::VellicorError("signin_failed");
    co_return vellicor::Bytes{};
}

runtime::Awaitable<std::string> noSignIn(std::string, std::string) {
    throw vellicor::VellicorError("signin_failed");
    co_return std::string{};
}

runtime::Awaitable<void> noReplyWait(std::shared_ptr<vellicor::LocalRequest>) {
    throw vellicor::VellicorError("request_gone");
    co_return;
}

class LoginSecretServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<vellicor::PassStore> store(const char* service) {
        return std::make_shared<vellicor::KeychainPassStore>(service, std::nullopt, keychain);
    }

    std::shared_ptr<LibraryHostLogin> make() {
        LibraryHostLogin::Services services;
        services.http = http;
        auto io = ctx.get_executor();
        auto work = pool.executor();
        services.makeForm = [io, work](vellicor::LocalRules rules, std::shared_ptr<vellicor::PassStore> store,
                                       std::optional<vellicor::LocalKeyholes> keyholes, vellicor::LocalForm::Log log) {
            return vellicor::LocalForm::create(std::move(rules), std::move(store),
                                               vellicor::LocalSeams(noKeySet, noSignIn, io), std::move(keyholes),
                                               std::move(log), work);
        };
        services.awaitReply = noReplyWait;
        services.defaults = defaults;
        const auto origin = registry.base();
        return LibraryHostLogin::create(origin.substr(0, origin.size() - 3), keys, formStore, admittedStore,
                                        std::move(services));
    }

    void clearAll() {
        keys->deleteKey();
        formStore->remove(vellicor::LocalForm::kSigninItem);
        admittedStore->remove(LibraryHostLogin::admittedItem);
    }

    template <class T>
    T run(runtime::Awaitable<T> work) {
        return testsupport::await(ctx, std::move(work));
    }

    asio::io_context ctx;
    runtime::BlockingPool pool{2};
    fakes::FakeRegistry registry;
    std::shared_ptr<vellicor::HttpSession> http = testsupport::pooledHttp();
    std::shared_ptr<vellicor::KeychainBackend> keychain = std::make_shared<platform::SecretServiceKeychain>();
    std::shared_ptr<vellicor::PassStore> keyStore = store(HostLoginStack::keyholesService);
    std::shared_ptr<vellicor::PassStore> formStore = store(HostLoginStack::formService);
    std::shared_ptr<vellicor::PassStore> admittedStore = store(HostLoginStack::admittedService);
    std::shared_ptr<vellicor::DeviceKeys> keys = std::make_shared<vellicor::DeviceKeys>(keyStore);
    std::shared_ptr<fakes::MemoryUserDefaults> defaults = std::make_shared<fakes::MemoryUserDefaults>();
};

TEST_F(LoginSecretServiceTest, RestoreMatrixAndSignOutOverTheKeyring) {
    auto login = make();
    struct Case {
        bool kept, marker, key;
        HostLoginState state;
    };
    const std::vector<Case> cases{
        {false, false, false, HostLoginState::signedOut},  {false, true, false, HostLoginState::signedOut},
        {false, true, true, HostLoginState::admitted},     {true, false, true, HostLoginState::notAdmitted},
        {true, true, false, HostLoginState::notAdmitted},  {true, true, true, HostLoginState::admitted},
    };
    const std::string kept = R"({"provider":"apple","subject":"alice"})";
    for (const auto& c : cases) {
        clearAll();
        if (c.kept) formStore->write(vellicor::LocalForm::kSigninItem, vellicor::Bytes(kept.begin(), kept.end()));
        if (c.marker) admittedStore->write(LibraryHostLogin::admittedItem, vellicor::Bytes{'e', '7'});
        if (c.key) run(keys->use("apple", "alice", {}));
        EXPECT_EQ(run(login->restore()), c.state) << c.kept << c.marker << c.key;
    }

    // From "admitted" (the last case): leave the registry, then everything local goes.
    run(login->client()->start());
    ASSERT_EQ(registry.keyCount(), 1u);
    run(login->signOut());
    EXPECT_EQ(registry.keyCount(), 0u);
    EXPECT_EQ(registry.requests().back().target, "/v1/keys/leave");
    EXPECT_EQ(keys->publicKey(), std::nullopt);
    EXPECT_EQ(formStore->read(vellicor::LocalForm::kSigninItem), std::nullopt);
    EXPECT_EQ(admittedStore->read(LibraryHostLogin::admittedItem), std::nullopt);
    EXPECT_EQ(run(login->restore()), HostLoginState::signedOut);
    EXPECT_NE(defaults->values[LibraryHostLogin::signOutPendingKey], true);
}

}  // namespace
}  // namespace quillon
