#pragma once

#include <map>
#include <mutex>

#include "vellicor/keys/PassStore.h"

namespace vellicor {

// A PassStore in memory, for tests and for callers that keep nothing. Every operation holds
// the store's lock for its whole length and never throws.
class InMemoryPassStore final : public PassStore {
public:
    InMemoryPassStore() = default;

    std::optional<Bytes> read(const std::string& key) override;
    void write(const std::string& key, const Bytes& value) override;
    void remove(const std::string& key) override;

private:
    std::mutex lock_;
    std::map<std::string, Bytes> items_;
};

}  // namespace vellicor
