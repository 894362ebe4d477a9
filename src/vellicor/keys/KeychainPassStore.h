#pragma once

#include <memory>
#include <optional>
#include <string>

#include "vellicor/keys/KeychainBackend.h"
#include "vellicor/keys/PassStore.h"

namespace vellicor {

// A PassStore over the system secret store: one generic-password item per key (the key is the
// item's account) under this store's service, on this device only. Keeps no cache. Failures
// other than a missing item throw VellicorError "keychain" with the backend's status.
//
// The backend is handed in by the composition root, so this portable class never sees the
// platform's secret-store library (the Secret Service backend is in platform/secret).
class KeychainPassStore final : public PassStore {
public:
    KeychainPassStore(std::string service, std::optional<std::string> accessGroup,
                      std::shared_ptr<KeychainBackend> backend);

    const std::string& service() const { return service_; }
    const std::optional<std::string>& accessGroup() const { return accessGroup_; }

    std::optional<Bytes> read(const std::string& key) override;
    void write(const std::string& key, const Bytes& value) override;
    void remove(const std::string& key) override;

private:
    KeychainBackend::Query query(const std::string& key) const;

    const std::string service_;
    const std::optional<std::string> accessGroup_;
    const std::shared_ptr<KeychainBackend> backend_;
};

}  // namespace vellicor
