// The team key store's adoption table over the real Secret Service (the fixture is started
// once per process by SecretServiceKeychainTest.cpp's environment).

#include <gtest/gtest.h>

#include "platform/secret/SecretServiceKeychain.h"
#include "vellicor/keys/KeychainPassStore.h"
#include "vellicor/team/TeamKeysAdoptSuite.h"

namespace {

struct TeamSecretServiceFactory {
    static std::shared_ptr<vellicor::PassStore> make(const std::string& service) {
        return std::make_shared<vellicor::KeychainPassStore>(
            service, std::nullopt, std::make_shared<quillon::platform::SecretServiceKeychain>());
    }
};

}  // namespace

namespace teamtest {
using SecretServiceStores = ::testing::Types<TeamSecretServiceFactory>;
INSTANTIATE_TYPED_TEST_SUITE_P(SecretService, TeamKeysAdoptSuite, SecretServiceStores);
}  // namespace teamtest
