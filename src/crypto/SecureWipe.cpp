/*
 * Zeroes a span through OPENSSL_cleanse, so the compiler keeps the writes.
 */
#include "crypto/SecureWipe.h"

#include <openssl/crypto.h>

namespace crypto {

void secureWipe(std::span<std::uint8_t> bytes) noexcept { OPENSSL_cleanse(bytes.data(), bytes.size()); }

}  // namespace crypto
