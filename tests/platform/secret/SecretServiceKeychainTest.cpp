// The Secret Service backend against a real gnome-keyring-daemon on a private bus.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>

#include "platform/secret/SecretServiceKeychain.h"
#include "support/common/Await.h"
#include "support/secret/SecretServiceFixture.h"
#include "vellicor/keys/DeviceKeys.h"
#include "vellicor/keys/KeychainPassStore.h"
#include "vellicor/keys/PassStoreSuite.h"
#include "vellicor/keys/VellicorError.h"

using quillon::platform::SecretServiceKeychain;
using namespace vellicor;

namespace {

auto* const environment = static_cast<fakes::SecretServiceEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new fakes::SecretServiceEnvironment));

struct SecretServiceFactory {
    static constexpr bool sharesAcrossHandles = true;
    static std::shared_ptr<PassStore> make(const std::string& service) {
        return std::make_shared<KeychainPassStore>(service, std::nullopt, std::make_shared<SecretServiceKeychain>());
    }
};

using Stores = ::testing::Types<SecretServiceFactory>;

TEST(SecretServiceKeychain, AnswersTheKeychainStatusesForMissingItems) {
    auto backend = std::make_shared<SecretServiceKeychain>();
    const KeychainBackend::Query q{"dev.brenvik.test.status." + std::to_string(::getpid()), "absent", std::nullopt};
    std::optional<Bytes> out;
    EXPECT_EQ(backend->copyMatching(q, out), KeychainBackend::kItemNotFound);
    EXPECT_EQ(backend->update(q, {1}), KeychainBackend::kItemNotFound);
    EXPECT_EQ(backend->remove(q), KeychainBackend::kItemNotFound);
    EXPECT_EQ(backend->add(q, {1}), KeychainBackend::kSuccess);
    EXPECT_EQ(backend->update(q, {2}), KeychainBackend::kSuccess);
    EXPECT_EQ(backend->copyMatching(q, out), KeychainBackend::kSuccess);
    EXPECT_EQ(out, Bytes{2});
    EXPECT_EQ(backend->remove(q), KeychainBackend::kSuccess);
}

// Unlocks the keyring again whatever the test's end, for the cases that follow in this process.
struct LockedKeyring {
    LockedKeyring() { environment->fixture.lock(); }
    ~LockedKeyring() { environment->fixture.unlock(); }
};

// A locked collection is a failure of the read, never an item that is not there: a caller that
// took it for absent would see this computer as never set up.
TEST(SecretServiceKeychain, ALockedItemIsAFailureNotAnAbsence) {
    auto backend = std::make_shared<SecretServiceKeychain>();
    const KeychainBackend::Query q{"dev.brenvik.test.locked." + std::to_string(::getpid()), "kept", std::nullopt};
    ASSERT_EQ(backend->add(q, {7, 8}), KeychainBackend::kSuccess);
    std::optional<Bytes> out;
    {
        LockedKeyring locked;
        EXPECT_EQ(backend->copyMatching(q, out), SecretServiceKeychain::kInteractionNotAllowed);
        EXPECT_FALSE(out.has_value());
        KeychainPassStore store(q.service, std::nullopt, backend);
        try {
            (void)store.read(q.account);
            ADD_FAILURE() << "a locked item read as absent";
        } catch (const VellicorError& error) {
            EXPECT_EQ(error.code(), "keychain");
            EXPECT_EQ(error.status(), SecretServiceKeychain::kInteractionNotAllowed);
        }
        // A missing item stays a missing item while the keyring is locked.
        const KeychainBackend::Query absent{q.service, "absent", std::nullopt};
        EXPECT_EQ(backend->copyMatching(absent, out), KeychainBackend::kItemNotFound);
    }
    EXPECT_EQ(backend->copyMatching(q, out), KeychainBackend::kSuccess);
    EXPECT_EQ(out, (Bytes{7, 8}));
    EXPECT_EQ(backend->remove(q), KeychainBackend::kSuccess);
}

// secret-tool on the fixture's bus (the environment carries its address); the commands are
// constants of this file.
int toolWrite(const std::string& command, const std::string& input) {
    FILE* pipe = ::popen(command.c_str(), "w");
    if (!pipe) return -1;
    std::fputs(input.c_str(), pipe);
    return ::pclose(pipe);
}

std::vector<std::string> toolLines(const std::string& command) {
    std::vector<std::string> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return lines;
    std::array<char, 512> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe)) {
        std::string line(buffer.data());
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    ::pclose(pipe);
    return lines;
}

TEST(SecretServiceKeychain, AnUpdateReplacesTheItemInTheCollectionThatHoldsIt) {
    // An item of ours that lives outside the default collection, as another keyring tool or an
    // earlier version may have put it.
    const std::string service = "dev.brenvik.test.elsewhere." + std::to_string(::getpid());
    const std::string attributes = "xdg:schema dev.brenvik.vellicor.PassStore service " + service + " key k";
    ASSERT_EQ(toolWrite("secret-tool store --label=elsewhere --collection=session " + attributes, "old"), 0);

    auto backend = std::make_shared<SecretServiceKeychain>();
    const KeychainBackend::Query q{service, "k", std::nullopt};
    EXPECT_EQ(backend->update(q, bytesOf("new")), KeychainBackend::kSuccess);

    // One item, holding the new value: no copy was added to the default collection beside it.
    std::vector<std::string> secrets;
    for (const auto& line : toolLines("secret-tool search --all " + attributes + " 2>/dev/null")) {
        if (line.rfind("secret = ", 0) == 0) secrets.push_back(line.substr(9));
    }
    EXPECT_EQ(secrets, std::vector<std::string>{"new"});
    std::optional<Bytes> out;
    EXPECT_EQ(backend->copyMatching(q, out), KeychainBackend::kSuccess);
    EXPECT_EQ(out, bytesOf("new"));
    KeychainPassStore(service, std::nullopt, backend).remove("k");
}

TEST(SecretServiceKeychain, AccessGroupsSeparateItemsOfOneService) {
    const std::string service = "dev.brenvik.test.groups." + std::to_string(::getpid());
    KeychainPassStore a(service, std::string("group.a"), std::make_shared<SecretServiceKeychain>());
    KeychainPassStore b(service, std::string("group.b"), std::make_shared<SecretServiceKeychain>());
    a.write("k", {0xA});
    EXPECT_EQ(b.read("k"), std::nullopt);
    b.write("k", {0xB});
    EXPECT_EQ(a.read("k"), Bytes{0xA});
    EXPECT_EQ(b.read("k"), Bytes{0xB});
}

TEST(SecretServiceKeychain, TheDeviceKeyLivesInTheKeyring) {
    const std::string service = "dev.brenvik.test.keyholes." + std::to_string(::getpid());
    auto store = std::make_shared<KeychainPassStore>(service, std::nullopt, std::make_shared<SecretServiceKeychain>());
    asio::io_context ctx;
    DeviceKeys keys(store);
    const auto pub = testsupport::await(ctx, keys.use("apple", "alice", {}));
    // A second handle, as after a restart, finds the same key.
    DeviceKeys again(
        std::make_shared<KeychainPassStore>(service, std::nullopt, std::make_shared<SecretServiceKeychain>()));
    EXPECT_EQ(again.publicKey(), pub);
    again.deleteKey();
    EXPECT_EQ(keys.publicKey(), std::nullopt);
}

}  // namespace

namespace keystest {
INSTANTIATE_TYPED_TEST_SUITE_P(SecretService, PassStoreSuite, Stores);
}  // namespace keystest
