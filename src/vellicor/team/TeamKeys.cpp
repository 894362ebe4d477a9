#include "vellicor/team/TeamKeys.h"
#include "crypto/SecureWipe.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "crypto/SecretBuffer.h"
#include "crypto/Sha256.h"
#include "vellicor/keys/JsonRead.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/team/ScrubbedBytes.h"

namespace vellicor {

namespace {

using crypto::SecretBuffer;

// The key's private scalar, wiped when it goes out of scope.
ScrubbedBytes rawOf(const TeamKeys::PrivateKey& key) {
    auto scalar = key.rawScalar();
    ScrubbedBytes raw(Bytes(scalar.begin(), scalar.end()));
    crypto::secureWipe(scalar);
    return raw;
}

}  // namespace

Bytes TeamKeys::Membership::encode() const {
    nlohmann::ordered_json j = {{"entry", entry}, {"nameHash", nameHash}};
    return bytesOf(j.dump());
}

std::optional<TeamKeys::Membership> TeamKeys::Membership::decode(std::span<const std::uint8_t> bytes) {
    try {
        const auto j = nlohmann::json::parse(bytes.begin(), bytes.end());
        return Membership{jsonread::textMember(j, "entry"), jsonread::textMember(j, "nameHash")};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

TeamKeys::TeamKeys(std::shared_ptr<PassStore> store, std::string appId)
    : store_(std::move(store)), appId_(std::move(appId)) {}

std::string TeamKeys::label(std::string_view appId, std::string_view team, std::string_view entry) {
    std::string text = "vct1:";
    text.append(appId).append(":").append(team).append(":").append(entry);
    const auto digest = crypto::Sha256::digest(text);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (const auto b : digest) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 0xF]);
    }
    return hex;
}

std::string TeamKeys::keyItem(const std::string& team, const std::string& entry) const {
    return "team:" + label(appId_, team, entry);
}

std::optional<TeamKeys::Membership> TeamKeys::membership(const std::string& team) {
    const auto bytes = store_->read("teamref:" + team);
    if (!bytes) return std::nullopt;
    return Membership::decode(*bytes);
}

TeamKeys::Held TeamKeys::key(const std::string& team) {
    auto record = membership(team);
    if (!record) throw VellicorError("not_member");
    auto stored = store_->read(keyItem(team, record->entry));
    if (!stored) throw VellicorError("not_member");
    const ScrubbedBytes raw(std::move(*stored));
    auto key = raw.size() == 32 ? PrivateKey::fromRaw(raw.span()) : std::nullopt;
    if (!key) throw VellicorError("not_member");
    return Held{std::move(*key), std::move(*record)};
}

void TeamKeys::park(const PrivateKey& key) {
    const auto raw = rawOf(key);
    store_->write(std::string(kPendingItem), raw.bytes());
}

void TeamKeys::adopt(const PrivateKey& key, const std::string& team, const std::string& entry,
                     const std::string& nameHash) {
    const auto previous = membership(team);
    const bool sameEntry = previous && previous->entry == entry;
    const auto item = keyItem(team, entry);
    // Re-adopting the entry the team already has replaces a key that works; keep it until the
    // record is safely written, so a failed write can put it back.
    std::optional<ScrubbedBytes> replaced;
    if (sameEntry) {
        if (auto old = store_->read(item)) replaced.emplace(std::move(*old));
    }

    {
        const auto raw = rawOf(key);
        store_->write(item, raw.bytes());
    }

    try {
        store_->write("teamref:" + team, Membership{entry, nameHash}.encode());
    } catch (...) {
        try {
            if (replaced) {
                store_->write(item, replaced->bytes());
            } else {
                store_->remove(item);
            }
        } catch (...) {
            // The record write's failure is the one to report.
        }
        throw;
    }

    if (previous && !sameEntry) {
        try {
            store_->remove(keyItem(team, previous->entry));
        } catch (...) {
            // A stray key of an entry no record names is never read again.
        }
    }
    try {
        discardPending(key);
    } catch (...) {
        // The adoption is stored; failing it here would make the caller redo an enrolment the
        // service has already accepted. The next enrolment overwrites the pending item.
    }
}

void TeamKeys::forget(const std::string& team) {
    if (const auto record = membership(team)) store_->remove(keyItem(team, record->entry));
    store_->remove("teamref:" + team);
}

void TeamKeys::discardPending(const PrivateKey& key) {
    auto pending = store_->read(std::string(kPendingItem));
    if (!pending) return;
    const ScrubbedBytes held(std::move(*pending));
    const auto raw = rawOf(key);
    if (held.bytes() == raw.bytes()) store_->remove(std::string(kPendingItem));
}

}  // namespace vellicor
