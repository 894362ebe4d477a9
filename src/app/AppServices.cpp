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

AppServices::~AppServices() {
    // Work left queued at the end can own what lives on the other context: a sign-out that never
    // ran holds the controller, whose strands and timers are the I/O thread's. Each context drops
    // its queue only while the other still exists; the pool goes again for what dropping the I/O
    // queue handed it.
    pool_.dropQueued();
    io_.dropQueued();
    pool_.dropQueued();
}

bool AppServices::finish(std::chrono::nanoseconds bound) {
    if (!pool_.joinWithin(bound)) return false;
    io_.stop();
    return true;
}

}  // namespace quillon::app
