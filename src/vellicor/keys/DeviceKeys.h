#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/P256PrivateKey.h"
#include "runtime/Awaitable.h"
#include "vellicor/keys/PassStore.h"

namespace vellicor {

// This device's single P-256 signing key, bound to one account and kept in a PassStore:
//   "keyhole"            the account hash of the account the key belongs to (UTF-8)
//   "keyhole:" + hash    the key's 32-byte private scalar
// Anything short of both items and a valid scalar counts as no key.
class DeviceKeys {
public:
    using PrivateKey = crypto::P256PrivateKey;

    // Takes the device out of the registry for the previous account; awaited by `use` when the
    // stored key belongs to another account. Its outcome is ignored.
    using LeaveAction = std::function<runtime::Awaitable<void>()>;

    struct Stored {
        std::string hash;
        PrivateKey key;
    };

    explicit DeviceKeys(std::shared_ptr<PassStore> store);
    DeviceKeys(const DeviceKeys&) = delete;
    DeviceKeys& operator=(const DeviceKeys&) = delete;

    // The public key text of the key for that account, made when needed. A key stored for
    // another account first leaves through `leave` (lock released meanwhile), then is replaced.
    // Store access is synchronous, on the caller's thread, as the other operations. Store errors
    // are thrown.
    runtime::Awaitable<std::string> use(std::string provider, std::string subject, LeaveAction leave);

    std::optional<std::string> publicKey();
    // Throws VellicorError "key_missing" when no complete key is stored.
    PrivateKey privateKey();
    // The stored key when it belongs to that account, else none.
    std::optional<PrivateKey> privateKey(std::string_view provider, std::string_view subject);
    void deleteKey();

    // SHA-256 of provider + ":" + subject as 64 lower-case hex digits.
    static std::string accountHash(std::string_view provider, std::string_view subject);

    // The lock that serialises access to the two items. The primitives below never take it;
    // callers hold it around them.
    std::mutex& lock() { return lock_; }
    std::optional<Stored> load();
    void drop();

private:
    PrivateKey make(const std::string& hash);
    std::string replace(const std::string& hash);

    std::shared_ptr<PassStore> store_;
    std::mutex lock_;
};

}  // namespace vellicor
