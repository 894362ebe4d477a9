/*
 * A PassStore held in a map in memory, with each operation taken under one mutex. read returns a
 * copy of the bytes, write overwrites any earlier value, and removing an absent key does nothing.
 */
#include "vellicor/keys/InMemoryPassStore.h"

namespace vellicor {

std::optional<Bytes> InMemoryPassStore::read(const std::string& key) {
    std::lock_guard guard(lock_);
    auto it = items_.find(key);
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

void InMemoryPassStore::write(const std::string& key, const Bytes& value) {
    std::lock_guard guard(lock_);
    items_[key] = value;
}

void InMemoryPassStore::remove(const std::string& key) {
    std::lock_guard guard(lock_);
    items_.erase(key);
}

}  // namespace vellicor
