/*
 * Maps each PassStore call onto the backend, with a query built fresh per call from this store's
 * service and access group and the key as account, and turns the backend's statuses into results.
 * Success and "no such item" are answered normally; any other status throws VellicorError
 * "keychain". A write tries update first and falls back to add.
 */
#include "vellicor/keys/KeychainPassStore.h"

#include <stdexcept>

#include "vellicor/keys/VellicorError.h"

namespace vellicor {

namespace {

[[noreturn]] void fail(std::int32_t status) {
    // The status is sign-extended, so a negative result stays negative.
    throw VellicorError("keychain", static_cast<std::int64_t>(status));
}

}  // namespace

KeychainPassStore::KeychainPassStore(std::string service, std::optional<std::string> accessGroup,
                                     std::shared_ptr<KeychainBackend> backend)
    : service_(std::move(service)), accessGroup_(std::move(accessGroup)), backend_(std::move(backend)) {
    if (!backend_) throw std::invalid_argument("KeychainPassStore needs a backend");
}

KeychainBackend::Query KeychainPassStore::query(const std::string& key) const {
    return KeychainBackend::Query{service_, key, accessGroup_};
}

std::optional<Bytes> KeychainPassStore::read(const std::string& key) {
    std::optional<Bytes> out;
    const auto status = backend_->copyMatching(query(key), out);
    // On success `out` can still be none when the item holds no byte value, and that none is
    // returned as is.
    if (status == KeychainBackend::kSuccess) return out;
    if (status == KeychainBackend::kItemNotFound) return std::nullopt;
    fail(status);
}

void KeychainPassStore::write(const std::string& key, const Bytes& value) {
    auto status = backend_->update(query(key), value);
    // Add runs only when update found no item, so an existing key has its bytes replaced in place.
    if (status == KeychainBackend::kItemNotFound) status = backend_->add(query(key), value);
    if (status != KeychainBackend::kSuccess) fail(status);
}

void KeychainPassStore::remove(const std::string& key) {
    const auto status = backend_->remove(query(key));
    // Removing a key that is not stored is not an error.
    if (status != KeychainBackend::kSuccess && status != KeychainBackend::kItemNotFound) fail(status);
}

}  // namespace vellicor
