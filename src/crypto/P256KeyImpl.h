#pragma once

// Internal to the crypto library: what the P-256 key classes hold.

#include <openssl/crypto.h>

#include "crypto/OpenSslHandles.h"
#include "crypto/P256PrivateKey.h"
#include "crypto/P256PublicKey.h"

namespace crypto {

struct P256PublicKey::Impl {
    ossl::Pkey pkey;
    X963 x963{};
};

struct P256PrivateKey::Impl {
    ossl::Pkey pkey;
    Scalar scalar{};
    ~Impl() { OPENSSL_cleanse(scalar.data(), scalar.size()); }
};

}  // namespace crypto
