/*
 * Derives key-encryption keys from a password or a provider subject, seals a freshly generated
 * recovery key's scalar under one, and opens it again. Each scalar is wrapped in a shared
 * TeamSecret and shown to onSecret. A local Zeroise guard wipes it on every exit, except that
 * unlockR hands the secret on to its caller. Sealing and opening both bind the blob to app id,
 * team and rpub through aad, so a blob moved to another team or key does not open.
 */
#include "vellicor/team/TeamRecoveryKey.h"
#include "crypto/SecureWipe.h"

#include "crypto/SecretBuffer.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/team/ScrubbedBytes.h"
#include "vellicor/team/TeamCrypto.h"

namespace vellicor {

namespace {

// The 32-byte scalar between the nonce and the tag; with the header's 12-byte nonce and 16-byte
// tag this is 60 bytes.
constexpr std::size_t kBlobSize = TeamCrypto::kNonceSize + 32 + TeamCrypto::kTagSize;

// Zeroises the secret on every way out of the scope that made it.
struct Zeroise {
    std::shared_ptr<TeamSecret> secret;
    ~Zeroise() {
        if (secret) secret->zeroise();
    }
};

// onSecret receives a shared reference before the secret is used, so it can hold the secret and
// zeroise it too.
std::shared_ptr<TeamSecret> announce(std::span<const std::uint8_t> scalar, const TeamRecoveryKey::OnSecret& onSecret) {
    auto secret = std::make_shared<TeamSecret>(scalar);
    if (onSecret) onSecret(secret);
    return secret;
}

}  // namespace

std::string TeamRecoveryKey::aad(const std::string& appId, const std::string& team, const std::string& rpub) {
    return "vct1/r|" + appId + "|" + team + "|" + rpub;
}

TeamRecoveryKey::PasswordKeys TeamRecoveryKey::passwordKeys(const std::string& appId, const std::string& team,
                                                            const std::string& nameHash, const std::string& v,
                                                            std::string_view password) {
    // The salt includes the name hash and v, so a different v from recover/begin yields different
    // keys.
    const auto k = TeamCrypto::pbkdf2(password, "vct1/pw|" + appId + "|" + team + "|" + nameHash + "|" + v);
    return PasswordKeys{ScrubbedBytes(TeamCrypto::sha("vct1/enc|", k.span())),
                        Binding::b64u(TeamCrypto::sha("vct1/auth|", k.span()))};
}

ScrubbedBytes TeamRecoveryKey::providerKenc(const std::string& appId, const std::string& v, const std::string& provider,
                                            const std::string& subject) {
    return ScrubbedBytes(TeamCrypto::sha("vct1/k|" + appId + "|" + v + "|" + provider + ":" + subject));
}

TeamRecoveryKey::Made TeamRecoveryKey::newR(TeamTransport& transport, const OnSecret& onSecret,
                                            std::span<const std::uint8_t> kenc, const std::string& team,
                                            const std::string& key, std::span<const std::uint8_t> nonce) {
    const auto r = PrivateKey::generateCompact();
    const auto rpub = Keyholes::publicKeyText(r.publicKey());
    Zeroise guard;
    {
        auto scalar = r.rawScalar();
        guard.secret = announce(scalar, onSecret);
        // The raw scalar copy is wiped as soon as the TeamSecret holds the bytes.
        crypto::secureWipe(scalar);
    }
    const ScrubbedBytes raw(guard.secret->bytes());
    const auto sealed = TeamCrypto::seal(raw.span(), kenc, nonce, aad(transport.appId(), team, rpub));
    // The same issued time goes into the Add and into the signed text, so the two agree.
    const std::int64_t issued = transport.signedTime();
    Keyholes::validate(transport.appId());
    Made made;
    made.add.key = key;
    made.add.role = KeyholeRole::child;
    made.add.issued = issued;
    made.add.signer = rpub;
    made.add.s = Keyholes::sign(Keyholes::addText(transport.appId(), key, KeyholeRole::child, issued, rpub), r);
    made.rblob = Binding::b64u(sealed);
    return made;
}

TeamRecoveryKey::Unlocked TeamRecoveryKey::unlockR(const std::string& appId, const OnSecret& onSecret,
                                                   const std::string& rblob, std::span<const std::uint8_t> kenc,
                                                   const std::string& team, const std::string& rpub) {
    const auto blob = Binding::fromCanonicalB64u(rblob);
    // Malformed or wrongly sized blobs fail before any decryption is tried.
    if (!blob || blob->size() != kBlobSize) throw VellicorError("recover_failed");
    auto opened = TeamCrypto::open(*blob, kenc, aad(appId, team, rpub));
    if (!opened) throw VellicorError("recover_failed");
    const ScrubbedBytes scalar(std::move(*opened));
    Zeroise guard{announce(scalar.span(), onSecret)};
    const ScrubbedBytes raw(guard.secret->bytes());
    auto r = PrivateKey::fromRaw(raw.span());
    // Confirms that what opened is rpub's own key, not just a valid scalar sealed under matching
    // associated data.
    if (!r || Keyholes::publicKeyText(r->publicKey()) != rpub) throw VellicorError("bad_response");
    // Handed on: the caller zeroises the secret once it is done with R.
    return Unlocked{std::move(*r), std::exchange(guard.secret, nullptr)};
}

}  // namespace vellicor
