// With a session bus but no Secret Service on it, every operation fails as "keychain" with a
// negative status, and a missing item is not mistaken for that failure.

#include <gtest/gtest.h>

#include "platform/secret/SecretServiceKeychain.h"
#include "support/secret/SecretServiceFixture.h"
#include "vellicor/keys/KeychainPassStore.h"
#include "vellicor/keys/VellicorError.h"

using quillon::platform::SecretServiceKeychain;
using namespace vellicor;

namespace {

// The bus alone, without a keyring on it.
[[maybe_unused]] auto* const environment =
    ::testing::AddGlobalTestEnvironment(new fakes::SecretServiceEnvironment(false));

TEST(SecretServiceUnavailable, EveryOperationFailsAsKeychainNotAvailable) {
    KeychainPassStore store("dev.brenvik.test.none", std::nullopt, std::make_shared<SecretServiceKeychain>());
    const std::vector<std::function<void()>> operations = {[&] { store.read("k"); }, [&] { store.write("k", {1}); },
                                                           [&] { store.remove("k"); }};
    for (const auto& op : operations) {
        try {
            op();
            ADD_FAILURE() << "no error";
        } catch (const VellicorError& e) {
            EXPECT_EQ(e, VellicorError("keychain", SecretServiceKeychain::kNotAvailable));
        }
    }
}

}  // namespace
