#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vellicor {

// A byte string: secrets in a store, keys, hashes, signatures.
using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace vellicor
