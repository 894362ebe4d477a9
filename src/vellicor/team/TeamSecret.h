#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "crypto/SecretBuffer.h"
#include "vellicor/keys/Bytes.h"

namespace vellicor {

// Key material the team client holds (a numbered team data key, an unlocked recovery key),
// shared by reference (std::shared_ptr). The bytes live in a SecretBuffer: kept out of core
// dumps where the system allows, overwritten with zeros by `zeroise` and again before the
// memory is released when the last holder lets go. The size never changes.
//
// Thread-safe: the lock guards the bytes and is the innermost lock of the team client (its
// holders may take it while they hold their own, never the other way round).
class TeamSecret {
public:
    explicit TeamSecret(std::span<const std::uint8_t> bytes);
    TeamSecret(const TeamSecret&) = delete;
    TeamSecret& operator=(const TeamSecret&) = delete;

    // A copy of the held bytes; the copy is the caller's to wipe.
    Bytes bytes() const;
    std::size_t size() const;

    // Every held byte becomes 0.
    void zeroise();

    // Whether the bytes are kept out of core dumps on this system.
    bool keptOutOfDumps() const;

private:
    mutable std::mutex lock_;
    crypto::SecretBuffer held_;
};

}  // namespace vellicor
