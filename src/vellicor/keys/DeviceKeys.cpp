/*
 * Keeps one P-256 private key per device in a PassStore, tagged with the hash of the account it
 * belongs to. load reads the hash item, then the scalar item that hash names. drop removes the
 * scalar before the hash. make writes the scalar before the hash, so the hash item only ever names
 * a scalar that is already written. use and replace compare the stored hash with the requested
 * account: a matching key is kept, and any other key is dropped and replaced with a new one. Every
 * step holds one mutex, except while use awaits a leave action.
 */
#include "vellicor/keys/DeviceKeys.h"

#include "runtime/Text.h"

#include <stdexcept>

#include "crypto/SecureWipe.h"
#include "crypto/Sha256.h"
#include "runtime/Asio.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"

namespace vellicor {

namespace {

constexpr std::string_view kHashItem = "keyhole";

// For example, hash "ab12…" is stored under the item name "keyhole:ab12…".
std::string keyItem(std::string_view hash) { return std::string(kHashItem) + ":" + std::string(hash); }

bool validUtf8(const Bytes& bytes) {
    return runtime::text::isValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A scope guard that wipes the copied scalar whenever the function returns, including by an
// exception.
struct Wipe {
    Bytes& bytes;
    ~Wipe() { crypto::secureWipe(bytes); }
};

}  // namespace

DeviceKeys::DeviceKeys(std::shared_ptr<PassStore> store) : store_(std::move(store)) {
    if (!store_) throw std::invalid_argument("DeviceKeys needs a store");
}

std::string DeviceKeys::accountHash(std::string_view provider, std::string_view subject) {
    std::string text;
    // For example, provider "google" and subject "123" hash the text "google:123".
    text.append(provider).append(":").append(subject);
    const auto digest = crypto::Sha256::digest(text);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (auto b : digest) {
        // Each digest byte gives two hex digits, high nibble first: 0x3c becomes "3c".
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

std::optional<DeviceKeys::Stored> DeviceKeys::load() {
    const auto hashBytes = store_->read(std::string(kHashItem));
    // A hash item that is not valid UTF-8 counts as no key, the same as a missing one.
    if (!hashBytes || !validUtf8(*hashBytes)) return std::nullopt;
    std::string hash(hashBytes->begin(), hashBytes->end());
    auto scalar = store_->read(keyItem(hash));
    if (!scalar) return std::nullopt;
    // The guard is set up before fromRaw, so the raw scalar is wiped whether parsing succeeds or
    // not.
    Wipe wipe{*scalar};
    auto key = PrivateKey::fromRaw(*scalar);
    if (!key) return std::nullopt;
    return Stored{std::move(hash), std::move(*key)};
}

void DeviceKeys::drop() {
    const auto hashBytes = store_->read(std::string(kHashItem));
    if (hashBytes && validUtf8(*hashBytes)) {
        // The key goes before the item that names it.
        store_->remove(keyItem(std::string(hashBytes->begin(), hashBytes->end())));
    }
    store_->remove(std::string(kHashItem));
}

DeviceKeys::PrivateKey DeviceKeys::make(const std::string& hash) {
    auto key = PrivateKey::generateCompact();
    const auto raw = key.rawScalar();
    Bytes scalar(raw.begin(), raw.end());
    Wipe wipe{scalar};
    // make is reached only after drop has removed the hash item. So if the next write throws, no
    // hash item names this scalar, and load still reports no key.
    store_->write(keyItem(hash), scalar);
    store_->write(std::string(kHashItem), bytesOf(hash));
    return key;
}

std::string DeviceKeys::replace(const std::string& hash) {
    std::lock_guard guard(lock_);
    // The hash is checked again under the lock because use released the lock while awaiting leave.
    // Another caller may have stored this account's key in the meantime.
    if (auto stored = load(); stored && stored->hash == hash) {
        return Keyholes::publicKeyText(stored->key.publicKey());
    }
    drop();
    const auto key = make(hash);
    return Keyholes::publicKeyText(key.publicKey());
}

runtime::Awaitable<std::string> DeviceKeys::use(std::string provider, std::string subject, LeaveAction leave) {
    const auto hash = accountHash(provider, subject);
    bool otherAccount = false;
    {
        std::lock_guard guard(lock_);
        auto stored = load();
        if (stored && stored->hash == hash) co_return Keyholes::publicKeyText(stored->key.publicKey());
        // True only when a complete key exists for a different account. With no key at all there
        // is nothing to leave.
        otherAccount = stored.has_value();
    }
    if (otherAccount && leave) {
        // The lock is not held here: the leave action takes it itself.
        try {
            auto leaving = leave();
            co_await std::move(leaving);
        } catch (...) {
            // The old entry may stay behind in the registry; the new account still gets its key.
        }
    }
    // replace takes the lock again and re-reads the store, so anything that changed during leave
    // is seen.
    co_return replace(hash);
}

std::optional<std::string> DeviceKeys::publicKey() {
    std::lock_guard guard(lock_);
    auto stored = load();
    if (!stored) return std::nullopt;
    return Keyholes::publicKeyText(stored->key.publicKey());
}

DeviceKeys::PrivateKey DeviceKeys::privateKey() {
    std::optional<Stored> stored;
    {
        std::lock_guard guard(lock_);
        // The lock covers only the store read; the key is moved out after the lock is released.
        stored = load();
    }
    if (!stored) throw VellicorError("key_missing");
    return std::move(stored->key);
}

std::optional<DeviceKeys::PrivateKey> DeviceKeys::privateKey(std::string_view provider, std::string_view subject) {
    std::optional<Stored> stored;
    {
        std::lock_guard guard(lock_);
        stored = load();
    }
    // A key stored for another account gives none, the same as having no key.
    if (!stored || stored->hash != accountHash(provider, subject)) return std::nullopt;
    return std::move(stored->key);
}

void DeviceKeys::deleteKey() {
    std::lock_guard guard(lock_);
    drop();
}

}  // namespace vellicor
