/*
 * Keeps each team's numbered data keys in a lock-guarded map and turns plaintext into text records
 * and back. Sealing takes the highest-numbered key and prefixes the box with the tag and that
 * number; opening reads the number back, finds the same key and rebuilds the same associated data,
 * so a record opens only under the team, app id and context it was sealed with.
 */
#include "vellicor/team/TeamDataKeys.h"

#include "vellicor/keys/Binding.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/team/TeamCrypto.h"

namespace vellicor {

namespace {

constexpr std::string_view kTag = "vcd1";
// The tag's 4 bytes followed by the key number's 4 big-endian bytes, so the box starts at offset
// 8.
constexpr std::size_t kHead = 8;  // tag and key number

void zeroiseAll(const TeamDataKeys::KeySet& set) {
    for (const auto& [number, secret] : set) secret->zeroise();
}

}  // namespace

void TeamDataKeys::replace(const std::string& team, KeySet set) {
    std::lock_guard guard(lock_);
    auto& slot = cache_[team];
    // The old set is swapped out and zeroised while the lock is still held, so no lookup can copy
    // a key from it after the swap.
    const KeySet earlier = std::exchange(slot, std::move(set));
    zeroiseAll(earlier);
}

void TeamDataKeys::wipe(const std::optional<std::string>& team) {
    std::lock_guard guard(lock_);
    for (auto it = cache_.begin(); it != cache_.end();) {
        // An empty optional matches every team, so the whole cache is zeroised and cleared.
        if (team && it->first != *team) {
            ++it;
            continue;
        }
        zeroiseAll(it->second);
        it = cache_.erase(it);
    }
}

std::optional<std::vector<std::int64_t>> TeamDataKeys::numbers(const std::string& team) {
    std::lock_guard guard(lock_);
    auto it = cache_.find(team);
    if (it == cache_.end()) return std::nullopt;
    std::vector<std::int64_t> out;
    // std::map keeps keys ascending, so the numbers come out ascending.
    for (const auto& [number, secret] : it->second) out.push_back(number);
    return out;
}

TeamDataKeys::Found TeamDataKeys::lookup(const std::string& team, std::optional<std::int64_t> number) {
    std::lock_guard guard(lock_);
    auto set = cache_.find(team);
    if (set == cache_.end() || set->second.empty()) throw VellicorError("data_key_missing");
    // Without a number, the last map element is taken, which is the largest number and so the
    // newest key.
    auto it = number ? set->second.find(*number) : std::prev(set->second.end());
    if (it == set->second.end()) throw VellicorError("data_key_missing");
    // The key bytes are copied into ScrubbedBytes, so the caller encrypts with the copy after the
    // lock is released.
    return Found{it->first, ScrubbedBytes(it->second->bytes())};
}

std::string TeamDataKeys::aad(std::string_view appId, std::string_view team, std::int64_t number,
                              std::string_view context) {
    std::string text = "vct1/data|";
    // For example, app "a", team "T", number 3 and context "c" give "vct1/data|a|T|3|c".
    text.append(appId).append("|").append(team).append("|").append(std::to_string(number)).append("|").append(context);
    return text;
}

std::string TeamDataKeys::seal(const std::string& team, std::string_view context, std::span<const std::uint8_t> plain) {
    const auto nonce = TeamCrypto::random(TeamCrypto::kNonceSize);
    return sealWithNonce(team, context, plain, nonce);
}

std::string TeamDataKeys::sealWithNonce(const std::string& team, std::string_view context,
                                        std::span<const std::uint8_t> plain, std::span<const std::uint8_t> nonce) {
    const auto found = lookup(team, std::nullopt);
    const auto box = TeamCrypto::seal(plain, found.key.span(), nonce, aad(appId_, team, found.number, context));
    Bytes record(kTag.begin(), kTag.end());
    const auto n = static_cast<std::uint32_t>(found.number);
    // Big-endian: number 258 gives the bytes 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8) record.push_back(static_cast<std::uint8_t>(n >> shift));
    record.insert(record.end(), box.begin(), box.end());
    return Binding::b64u(record);
}

Bytes TeamDataKeys::open(const std::string& team, std::string_view context, std::string_view record) {
    const auto bytes = Binding::fromCanonicalB64u(record);
    // The minimum is 8 + 12 + 16 = 36 bytes, which is a record with empty ciphertext.
    if (!bytes || bytes->size() <= kHead + TeamCrypto::kNonceSize + TeamCrypto::kTagSize - 1) {
        throw VellicorError("record_invalid");
    }
    if (!std::equal(kTag.begin(), kTag.end(), bytes->begin())) throw VellicorError("record_invalid");
    std::int64_t number = 0;
    // Reads bytes 4 to 7 back into the number that sealWithNonce wrote.
    for (std::size_t i = 4; i < kHead; ++i) number = (number << 8) | (*bytes)[i];
    const auto found = lookup(team, number);
    const std::span<const std::uint8_t> box(bytes->data() + kHead, bytes->size() - kHead);
    // The associated data uses the record's own number, so a record opened under another team or
    // context fails authentication and is reported as "record_invalid".
    auto plain = TeamCrypto::open(box, found.key.span(), aad(appId_, team, number, context));
    if (!plain) throw VellicorError("record_invalid");
    return std::move(*plain);
}

std::string TeamDataKeys::reseal(const std::string& team, std::string_view context, std::string_view record) {
    // The plaintext is held in ScrubbedBytes between opening and sealing again.
    const ScrubbedBytes plain(open(team, context, record));
    return seal(team, context, plain.span());
}

}  // namespace vellicor
