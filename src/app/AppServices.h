#pragma once

#include <chrono>
#include <memory>

#include "runtime/BlockingPool.h"
#include "runtime/IoThread.h"
#include "vellicor/keys/HttpSession.h"
#include "vellicor/keys/KeychainBackend.h"
#include "vellicor/local/LocalInterfaces.h"

namespace quillon::app {

// The long-lived threads and system services of the process, made once by the composition root
// and handed to what it builds. Nothing below reaches them any other way.
//
// Destroyed in reverse order of the members: the HTTP session before the pool that runs its
// exchanges, and the I/O thread (which lets queued work finish) before the pool. Before any of
// them, the work still queued on the pool and on the I/O thread is dropped while both exist.
class AppServices {
public:
    AppServices();
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    // Blocking calls: libcurl exchanges, store access, password derivation.
    runtime::BlockingPool& blockingPool() { return pool_; }
    // Sockets and timers: the pairing server and channels, the sign-in return server.
    runtime::Executor io() { return io_.executor(); }
    // This device's network interfaces, for the addresses a pairing QR carries.
    const std::shared_ptr<vellicor::LocalInterfaces>& interfaces() const { return interfaces_; }
    // The secret store behind every KeychainPassStore.
    const std::shared_ptr<vellicor::KeychainBackend>& keychain() const { return keychain_; }
    const std::shared_ptr<vellicor::HttpSession>& http() const { return http_; }

    // Ends the threads before the objects: the pool's jobs finish, then the I/O thread stops.
    // Called once nothing will start new work, so that the main thread can settle what they
    // handed back while every executor they reference still exists. The destructor does the rest.
    //
    // False when the pool's work has not ended within `bound`: a task still waits for something
    // outside the process (a browser sign-in's return waits up to ten minutes), and the caller
    // ends the process without destroying these services, as quitting must not wait for it.
    bool finish(std::chrono::nanoseconds bound);

private:
    runtime::BlockingPool pool_;
    runtime::IoThread io_;
    std::shared_ptr<vellicor::LocalInterfaces> interfaces_;
    std::shared_ptr<vellicor::KeychainBackend> keychain_;
    std::shared_ptr<vellicor::HttpSession> http_;
};

}  // namespace quillon::app
