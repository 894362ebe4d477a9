#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vellicor/keys/Bytes.h"
#include "vellicor/team/ScrubbedBytes.h"
#include "vellicor/team/TeamSecret.h"

namespace vellicor {

// The team client's cache of numbered team data keys, in memory only, and the "vcd1" records
// sealed with them:
//   "vcd1" | key number (4 bytes, big-endian) | AES-GCM nonce (12) | ciphertext | tag (16)
// written as base64url without padding. The associated data binds a record to the app id, the
// team, the key number and the caller's context:
//   "vct1/data|" + app id + "|" + team + "|" + number + "|" + context
// The newest key (the largest number) seals; opening uses the number the record names.
//
// Thread-safe: the lock guards the cache and is held for each lookup, for a set's replacement
// with the zeroising of the set it replaces, and for a whole wipe; never for cipher work. It is
// taken before a TeamSecret's own lock, never after. An operation that copied its key keeps
// using the copy when the set is replaced meanwhile.
class TeamDataKeys {
public:
    using KeySet = std::map<std::int64_t, std::shared_ptr<TeamSecret>>;

    static constexpr std::int64_t kMaxNumber = 4294967295;

    explicit TeamDataKeys(std::string appId) : appId_(std::move(appId)) {}

    // Makes `set` the team's keys in one step; the secrets of the set it replaces read as zeros
    // from then on, also for numbers the new set holds again.
    void replace(const std::string& team, KeySet set);

    // Drops and zeroises the keys of that team, or of every team when none is given.
    void wipe(const std::optional<std::string>& team);

    // The numbers the cache holds for the team, ascending; none when it holds no set.
    std::optional<std::vector<std::int64_t>> numbers(const std::string& team);

    // Seals under the newest key with 12 fresh random nonce bytes: the only way the client
    // seals, so no nonce can be used twice under one key. "data_key_missing" without a key.
    std::string seal(const std::string& team, std::string_view context, std::span<const std::uint8_t> plain);

    // The same with the caller's nonce, kept out of the client's interface: a repeated nonce
    // under one key breaks AES-GCM. Known-answer checks of the format use it. "internal" for a
    // nonce that is not 12 bytes.
    std::string sealWithNonce(const std::string& team, std::string_view context, std::span<const std::uint8_t> plain,
                              std::span<const std::uint8_t> nonce);

    // "record_invalid" for a text that is no record or does not open; "data_key_missing" when
    // the cache holds no key of the record's number for the team.
    Bytes open(const std::string& team, std::string_view context, std::string_view record);

    // Opens the record and seals its content again under the newest key with a fresh nonce.
    std::string reseal(const std::string& team, std::string_view context, std::string_view record);

    static std::string aad(std::string_view appId, std::string_view team, std::int64_t number,
                           std::string_view context);

private:
    struct Found {
        std::int64_t number;
        ScrubbedBytes key;
    };
    // The newest key, or the one under `number`; "data_key_missing" otherwise.
    Found lookup(const std::string& team, std::optional<std::int64_t> number);

    const std::string appId_;
    std::mutex lock_;
    std::map<std::string, KeySet> cache_;
};

}  // namespace vellicor
