#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>
#include <string>

namespace fakes {

// A real Secret Service for one test process: a private D-Bus session bus (no service
// activation, so nothing else can start behind the test's back) and, unless told otherwise,
// gnome-keyring-daemon with only its secrets component, unlocked with a password fed on stdin
// and keeping its keyrings in a temporary directory. The process's DBUS_SESSION_BUS_ADDRESS
// points at the private bus from `start()` on. Both daemons are children of the process, stopped
// by their process ids, and killed by the kernel when the thread that started them ends, so a
// test process killed at its time limit leaves neither behind: start from the main thread.
//
// GLib keeps the first session-bus connection for the life of the process, so start this before
// any libsecret call and keep it for the whole process (a gtest Environment does that).
class SecretServiceFixture {
public:
    explicit SecretServiceFixture(bool withKeyring = true);
    ~SecretServiceFixture();
    SecretServiceFixture(const SecretServiceFixture&) = delete;
    SecretServiceFixture& operator=(const SecretServiceFixture&) = delete;

    // Throws std::runtime_error when a daemon cannot be started or does not become ready.
    void start();
    void stop();

    const std::string& busAddress() const { return busAddress_; }
    pid_t busPid() const { return busPid_; }
    pid_t keyringPid() const { return keyringPid_; }
    // The temporary directory that holds the bus's socket and the keyrings.
    const std::string& directory() const { return dir_; }

    // Locks the default collection, as the desktop does when the session locks; reads of its
    // items then need an unlock prompt, which nothing on the private bus can show.
    void lock();
    // Unlocks it again with the keyring's password. Both throw std::runtime_error.
    void unlock();

    static constexpr const char* kPassword = "quillon-test-password";

private:
    void startBus();
    void startKeyring();
    void waitForSecrets();

    bool withKeyring_;
    std::string dir_;
    std::string busAddress_;
    pid_t busPid_ = -1;
    pid_t keyringPid_ = -1;
};

// The fixture for a whole test program: up before its first test, down after its last.
class SecretServiceEnvironment : public ::testing::Environment {
public:
    explicit SecretServiceEnvironment(bool withKeyring = true) : fixture(withKeyring) {}
    void SetUp() override { fixture.start(); }
    void TearDown() override { fixture.stop(); }
    SecretServiceFixture fixture;
};

}  // namespace fakes
