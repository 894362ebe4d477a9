/*
 * Fills buffers from OpenSSL's RAND_bytes and throws on any failure of the generator.
 */
#include "crypto/SecureRandom.h"

#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

namespace crypto {

void SecureRandom::fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // RAND_bytes takes an int length, so larger buffers are filled in pieces of at most
        // INT_MAX bytes; an empty span makes no call at all.
        const std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
        if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) {
            throw std::runtime_error("OpenSSL: secure random generator failed");
        }
        done += chunk;
    }
}

std::vector<std::uint8_t> SecureRandom::bytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    fill(out);
    return out;
}

}  // namespace crypto
