#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vellicor/keys/Bytes.h"

namespace vellicor {

// The system secret store as KeychainPassStore sees it: generic-password items addressed by
// (service, account, access group), each call answering with a Keychain-style status. 0 is
// success and -25300 means "no such item"; every other value is a failure, always negative, and
// is passed on to the caller unchanged as the error's status. Implementations live in the
// platform layer (the Secret Service on Linux); tests use fakes.
class KeychainBackend {
public:
    static constexpr std::int32_t kSuccess = 0;
    static constexpr std::int32_t kItemNotFound = -25300;

    struct Query {
        std::string service;
        std::string account;
        std::optional<std::string> accessGroup;
    };

    virtual ~KeychainBackend() = default;

    // On success `out` holds the item's bytes (or none when it holds no byte value).
    virtual std::int32_t copyMatching(const Query& query, std::optional<Bytes>& out) = 0;
    // Replaces the bytes of an existing item, kept on this device only; kItemNotFound when there
    // is none.
    virtual std::int32_t update(const Query& query, const Bytes& value) = 0;
    // Adds a new item, kept on this device only and never synchronised.
    virtual std::int32_t add(const Query& query, const Bytes& value) = 0;
    virtual std::int32_t remove(const Query& query) = 0;
};

}  // namespace vellicor
