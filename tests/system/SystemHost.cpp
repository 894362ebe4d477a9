#include "SystemHost.h"

namespace quillon::systemtest {

namespace {

// GLib keeps its first session-bus connection for the life of the process, so the keyring is
// up before this process makes any Secret Service call, and stays for every host run.
auto* const gKeyring = static_cast<fakes::SecretServiceEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new fakes::SecretServiceEnvironment));

}  // namespace

fakes::SecretServiceFixture& keyring() { return gKeyring->fixture; }

}  // namespace quillon::systemtest
