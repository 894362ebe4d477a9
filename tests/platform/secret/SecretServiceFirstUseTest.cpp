// Keychain calls from several threads that are the process's first libsecret calls, as when the
// host's blocking pool starts several keychain calls at once right after start. Every CTest case
// is a process of its own, so libsecret has made no Secret Service connection yet when the case
// starts; a case added here must be run in a process of its own by hand too.

#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/secret/SecretServiceKeychain.h"
#include "support/secret/SecretServiceFixture.h"

using quillon::platform::SecretServiceKeychain;
using vellicor::Bytes;
using vellicor::KeychainBackend;

namespace {

[[maybe_unused]] auto* const firstUseEnvironment =
    ::testing::AddGlobalTestEnvironment(new fakes::SecretServiceEnvironment);

constexpr int kFirstUseThreads = 8;

// Puts an item there through secret-tool, another process, so that this process's libsecret
// stays untouched until the threads start. The arguments are made by this file.
bool storeElsewhere(const std::string& service, const std::string& key, const std::string& value) {
    const std::string command =
        "secret-tool store --label=first-use xdg:schema dev.brenvik.vellicor.PassStore service " + service + " key " +
        key;
    FILE* pipe = ::popen(command.c_str(), "w");
    if (!pipe) return false;
    std::fputs(value.c_str(), pipe);
    return ::pclose(pipe) == 0;
}

// libsecret logs a critical when a write is handed an item whose service is gone, and that write
// then waits for a reply that never comes: stop at the critical rather than hang until CTest's
// time limit.
void stopAtCriticals() {
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
}

// Updates find items through a search and then write each found item: the found items must stay
// usable after the search, whichever thread happened to connect first.
TEST(SecretServiceFirstUse, UpdatesThatConnectAtOnceAllLand) {
    stopAtCriticals();
    const std::string service = "dev.brenvik.test.firstuse." + std::to_string(::getpid());
    for (int t = 0; t < kFirstUseThreads; ++t) {
        ASSERT_TRUE(storeElsewhere(service, "k" + std::to_string(t), "old"));
    }

    SecretServiceKeychain backend;  // one for the process, as the host has
    std::latch start(kFirstUseThreads);
    std::vector<std::int32_t> statuses(kFirstUseThreads, 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kFirstUseThreads; ++t) {
        threads.emplace_back([&, t] {
            const KeychainBackend::Query q{service, "k" + std::to_string(t), std::nullopt};
            start.arrive_and_wait();
            statuses[t] = backend.update(q, Bytes{static_cast<std::uint8_t>(t)});
        });
    }
    for (auto& thread : threads) thread.join();

    for (int t = 0; t < kFirstUseThreads; ++t) {
        const KeychainBackend::Query q{service, "k" + std::to_string(t), std::nullopt};
        EXPECT_EQ(statuses[t], KeychainBackend::kSuccess) << "thread " << t;
        std::optional<Bytes> out;
        EXPECT_EQ(backend.copyMatching(q, out), KeychainBackend::kSuccess);
        EXPECT_EQ(out, Bytes{static_cast<std::uint8_t>(t)}) << "thread " << t;
        EXPECT_EQ(backend.remove(q), KeychainBackend::kSuccess);
    }
}

}  // namespace
