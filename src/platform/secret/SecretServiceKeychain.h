#pragma once

#include <memory>

#include "vellicor/keys/KeychainBackend.h"

namespace quillon::platform {

// The Keychain backend on Linux: generic-password items in the Secret Service (GNOME Keyring,
// KWallet's bridge, KeePassXC ...) through libsecret. One item per (service, key): attributes
// "service" and "key", plus "access_group" when the store has one. New items go into the default
// collection; reads and updates find an item in whichever collection holds it, and an update
// replaces the secret there. Values are stored as binary secrets; nothing ever touches a plain
// file. It keeps no state: the composition root makes one and hands it to every store. Any thread
// may call it; the process's calls to the Secret Service run one at a time (libsecret's
// connection is the process's, not this object's).
//
// Status mapping (all failures negative, so none can be mistaken for an HTTP status):
//     0       success
//   -25300   no such item (errSecItemNotFound)
//   -25308   the collection is locked and could not be unlocked (errSecInteractionNotAllowed)
//   -25291   no Secret Service on the session bus, or no session bus (errSecNotAvailable)
//   -25294   the default collection does not exist (errSecNoSuchKeychain)
//     -128   an unlock prompt was dismissed (errSecUserCanceled)
//    -2070   any other failure of libsecret or D-Bus (errSecInternalComponent)
class SecretServiceKeychain final : public vellicor::KeychainBackend {
public:
    std::int32_t copyMatching(const Query& query, std::optional<vellicor::Bytes>& out) override;
    std::int32_t update(const Query& query, const vellicor::Bytes& value) override;
    std::int32_t add(const Query& query, const vellicor::Bytes& value) override;
    std::int32_t remove(const Query& query) override;

    static constexpr std::int32_t kInteractionNotAllowed = -25308;
    static constexpr std::int32_t kNotAvailable = -25291;
    static constexpr std::int32_t kNoSuchKeychain = -25294;
    static constexpr std::int32_t kUserCanceled = -128;
    static constexpr std::int32_t kInternalComponent = -2070;
};

}  // namespace quillon::platform
