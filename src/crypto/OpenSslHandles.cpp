/*
 * Builds an EVP key for P-256 from an encoded public point and an optional private scalar by
 * passing named parameters through an OSSL_PARAM builder into EVP_PKEY_fromdata. Failures of the
 * builder or context throw through fail, while key data OpenSSL rejects gives a null key.
 */
#include "crypto/OpenSslHandles.h"

#include <openssl/core_names.h>

namespace crypto::ossl {

Pkey makeEcKey(std::span<const std::uint8_t> publicX963, const BIGNUM* privateScalar) {
    ParamBld bld(OSSL_PARAM_BLD_new());
    if (!bld) fail("param builder");
    if (!OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, publicX963.data(), publicX963.size())) {
        fail("key parameters");
    }
    if (privateScalar && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, privateScalar)) {
        fail("private key parameter");
    }
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    if (!params) fail("key parameters");
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) fail("key context");
    EVP_PKEY* raw = nullptr;
    // With a scalar the key is imported as a key pair, otherwise as a public key only.
    const int selection = privateScalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    // Rejected key data returns null instead of throwing, so callers must check the result.
    if (EVP_PKEY_fromdata(ctx.get(), &raw, selection, params.get()) <= 0) return nullptr;
    return Pkey(raw);
}

}  // namespace crypto::ossl
