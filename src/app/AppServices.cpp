#include "app/AppServices.h"

#include <algorithm>
#include <thread>

#include "platform/http/CurlHttpSession.h"
#include "platform/net/LinuxInterfaces.h"
#include "platform/secret/SecretServiceKeychain.h"

namespace quillon::app {

namespace {

// Blocking calls mostly wait on the network or a daemon, so a few more threads than cores keep
// one slow call from holding up the others.
std::size_t poolThreads() { return std::max(4u, std::thread::hardware_concurrency()); }

}  // namespace

AppServices::AppServices()
    : pool_(poolThreads()),
      interfaces_(platform::LinuxInterfaces::create()),
      keychain_(std::make_shared<platform::SecretServiceKeychain>()),
      http_(std::make_shared<platform::CurlHttpSession>(pool_)) {}

bool AppServices::finish(std::chrono::nanoseconds bound) {
    if (!pool_.joinWithin(bound)) return false;
    io_.stop();
    return true;
}

}  // namespace quillon::app
