#pragma once

#include <optional>
#include <string>

#include "vellicor/keys/Bytes.h"

namespace vellicor {

// A store of small secret byte strings under text keys. Every operation may throw the store's
// error (VellicorError "keychain" for the system secret store). Operations block; callers on an
// event loop run them on the blocking pool.
class PassStore {
public:
    virtual ~PassStore() = default;

    // The stored bytes, or none when there is no item under `key` (never an error).
    virtual std::optional<Bytes> read(const std::string& key) = 0;

    // Inserts or replaces the item.
    virtual void write(const std::string& key, const Bytes& value) = 0;

    // Removes the item; a missing item is not an error. (Named `remove` since `delete` is a
    // C++ keyword.)
    virtual void remove(const std::string& key) = 0;
};

}  // namespace vellicor
