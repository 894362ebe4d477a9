// Operations for a device that is already in the account: local sign-in and parent recovery.

#include "runtime/Asio.h"
#include "runtime/Cancelled.h"
#include "runtime/RunOn.h"
#include "vellicor/form/LocalForm.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/KeyholeClient.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"

namespace vellicor {

// Runs the sign-in on the coordinator's strand, keeping the form alive through `shared_from_this`.
runtime::Awaitable<void> LocalForm::signInLocal(std::string provider) {
    co_await runtime::runOn(strand_, signInLocalOn(shared_from_this(), std::move(provider)));
}

runtime::Awaitable<void> LocalForm::signInLocalOn(std::shared_ptr<LocalForm> self, std::string provider) {
    // A fresh random id feeds the nonce, so the token belongs to no pairing request.
    const std::string id = Binding::b64u(self->seams_.ids().id);
    const std::string nonce = localNonce("vcl2", id);
    const auto identified = co_await identify(self, provider, nonce);
    // The sign-in is kept even when the key cannot be prepared now, or the caller gave up while
    // it was being prepared: the key is made with the next request.
    bool cancelled = false;
    if (self->keyholes_) {
        try {
            auto using_ = useKey(self, provider, identified.subject);
            co_await std::move(using_);
        } catch (...) {
            // Any failure other than cancellation is dropped; the sign-in is kept regardless.
            cancelled = runtime::isCancellation(std::current_exception());
        }
    }
    // Reached after every outcome of key preparation, so the account is kept before a cancellation
    // is rethrown.
    self->keep(provider, identified.subject, nullptr);
    if (cancelled) throw runtime::Cancelled();
}

runtime::Awaitable<KeyholeEntry> LocalForm::recoverParent(std::string provider,
                                                          std::shared_ptr<KeyholeClient> client) {
    co_return co_await runtime::runOn(strand_, recoverOn(shared_from_this(), std::move(provider), std::move(client)));
}

// Loads the stored key and asks the registry for its recovery state by public key text. A parent
// whose kept sign-in already owns that key returns without signing in. Otherwise the user signs
// in, and the account's key must match the stored one (else "other_account"). A parent is then
// kept and returned; any other role is recovered through the client before the sign-in is kept.
runtime::Awaitable<KeyholeEntry> LocalForm::recoverOn(std::shared_ptr<LocalForm> self, std::string provider,
                                                      std::shared_ptr<KeyholeClient> client) {
    if (!self->keyholes_) throw VellicorError("no_key");
    auto& keys = self->keyholes_->keys();
    std::optional<DeviceKeys::Stored> stored;
    {
        // The stored key is read under the key store's own lock, held only for the load.
        std::lock_guard guard(keys.lock());
        stored = keys.load();
    }
    if (!stored) throw VellicorError("no_key");
    const std::string keyText = Keyholes::publicKeyText(stored->key.publicKey());

    auto asking = client->recovery(keyText);
    const KeyholeRecovery recovery = co_await std::move(asking);
    if (recovery.role == KeyholeRole::parent) {
        if (const auto kept = self->keptSignin()) {
            const auto key = keys.privateKey(kept->provider, kept->subject);
            if (key && Keyholes::publicKeyText(key->publicKey()) == keyText) {
                co_return KeyholeEntry{recovery.entry, KeyholeRole::parent};
            }
        }
    }

    // Nonce from a fresh random value: this sign-in is not bound to any pairing request.
    const std::string nonce = localNonce("vck1-recover", Keyholes::newNonce());
    const auto identified = co_await identify(self, provider, nonce);
    const auto key = keys.privateKey(provider, identified.subject);
    // Ensures the signed-in account is the one whose key is stored, so recovery acts on the right
    // registry entry.
    if (!key || Keyholes::publicKeyText(key->publicKey()) != keyText) throw VellicorError("other_account");
    if (recovery.role == KeyholeRole::parent) {
        self->keep(provider, identified.subject, nullptr);
        co_return KeyholeEntry{recovery.entry, KeyholeRole::parent};
    }
    auto recovering = client->recover(recovery, keyText, provider, identified.subject);
    const KeyholeEntry entry = co_await std::move(recovering);
    self->keep(provider, identified.subject, nullptr);
    co_return entry;
}

}  // namespace vellicor
