#pragma once

#include <map>
#include <optional>
#include <string>

#include "host/core/UserDefaults.h"

namespace fakes {

// User defaults kept in memory, for tests of what reads and records them.
class MemoryUserDefaults final : public quillon::UserDefaults {
public:
    std::map<std::string, bool> values;

    std::optional<bool> boolValue(const std::string& key) const override {
        auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    void setBool(const std::string& key, bool value) override { values[key] = value; }
};

}  // namespace fakes
