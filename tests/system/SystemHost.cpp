#include "SystemHost.h"

namespace quillon::systemtest {

namespace {

// GLib keeps its first session-bus connection for the life of the process, so the keyring is
// up before this process makes any Secret Service call, and stays for every host run.
class KeyringEnvironment : public ::testing::Environment {
public:
    void SetUp() override { keyring.start(); }
    void TearDown() override { keyring.stop(); }
    fakes::SecretServiceFixture keyring;
};

auto* const gKeyring = static_cast<KeyringEnvironment*>(::testing::AddGlobalTestEnvironment(new KeyringEnvironment));

}  // namespace

fakes::SecretServiceFixture& keyring() { return gKeyring->keyring; }

}  // namespace quillon::systemtest
