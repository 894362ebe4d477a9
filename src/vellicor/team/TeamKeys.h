#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/P256PrivateKey.h"
#include "vellicor/keys/Bytes.h"
#include "vellicor/keys/PassStore.h"

namespace vellicor {

// This device's P-256 key for every team it belongs to, with a small membership record, in the
// team client's secret store, for one application id:
//   "team:pending"      the raw key an enrolment or recovery in flight has just made
//   "team:" + label     the raw key of this device's membership entry (label: see `label`)
//   "teamref:" + team   the membership record {"entry", "nameHash"} as compact JSON
// Keys are stored as their 32-byte private scalar. A record that does not decode counts as no
// membership everywhere.
//
// Holds no lock: every operation is a short sequence of store calls that blocks on the store
// and may interleave with another. Store failures pass through unless said otherwise.
class TeamKeys {
public:
    using PrivateKey = crypto::P256PrivateKey;

    static constexpr std::string_view kPendingItem = "team:pending";

    struct Membership {
        std::string entry;
        std::string nameHash;

        friend bool operator==(const Membership&, const Membership&) = default;

        Bytes encode() const;
        // Both members required as texts; none when the bytes do not read.
        static std::optional<Membership> decode(std::span<const std::uint8_t> bytes);
    };

    struct Held {
        PrivateKey key;
        Membership membership;
    };

    TeamKeys(std::shared_ptr<PassStore> store, std::string appId);

    // 64 lower-case hex digits of SHA-256 of "vct1:" + app id + ":" + team + ":" + entry.
    static std::string label(std::string_view appId, std::string_view team, std::string_view entry);

    std::optional<Membership> membership(const std::string& team);

    // The team's key and record; "not_member" when there is no record, no key item, or an item
    // that holds no valid key.
    Held key(const std::string& team);

    // Parks a freshly made key under the pending item, replacing whatever another enrolment or
    // recovery left there.
    void park(const PrivateKey& key);

    // Makes `key` this device's key for the team under `entry`. A failed record write leaves
    // the store as it was: a new key item is deleted again, and a key item of the same entry
    // that the write replaced is written back. Once the record is stored the adoption stands:
    // the clean-up after it (the previous entry's key item, the pending item) cannot fail it.
    void adopt(const PrivateKey& key, const std::string& team, const std::string& entry, const std::string& nameHash);

    // Deletes the team's key item, then its record; a failed key delete keeps the record.
    void forget(const std::string& team);

    // Deletes the pending item only while it still holds `key`; a later enrolment's key stays.
    void discardPending(const PrivateKey& key);

private:
    std::string keyItem(const std::string& team, const std::string& entry) const;

    std::shared_ptr<PassStore> store_;
    std::string appId_;
};

}  // namespace vellicor
