#pragma once

#include <cstdint>
#include <span>

namespace crypto {

// Overwrites secret bytes with zeros in a way the optimiser may not remove, for buffers that
// held key material and are about to be released.
void secureWipe(std::span<std::uint8_t> bytes) noexcept;

}  // namespace crypto
