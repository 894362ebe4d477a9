#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "crypto/P256PrivateKey.h"
#include "vellicor/keys/Add.h"
#include "vellicor/team/ScrubbedBytes.h"
#include "vellicor/team/TeamSecret.h"
#include "vellicor/team/TeamTransport.h"

namespace vellicor {

// A membership's recovery key R: a P-256 key the device never keeps. Its private scalar
// travels sealed under a key-encryption key `kenc` derived from the member's proof:
//   rblob = base64url(nonce (12) | ciphertext of the 32-byte scalar | tag (16)), 60 bytes,
//   associated data "vct1/r|" + app id + "|" + team + "|" + rpub,
// where rpub is R's public key text. R vouches for a device key with an Add (role child).
struct TeamRecoveryKey {
    using PrivateKey = crypto::P256PrivateKey;
    using OnSecret = std::function<void(std::shared_ptr<TeamSecret>)>;

    struct Made {
        Add add;
        std::string rblob;
    };

    // A fresh R that vouches for `key` (issued at the transport's signed time), sealed under
    // `kenc` with `nonce`. R's secret is shown to `onSecret` and zeroised before this returns,
    // on every way out. "internal" (sealing), "bad_request" (app id), "time_off" (clock), or the
    // signing error unchanged.
    static Made newR(TeamTransport& transport, const OnSecret& onSecret, std::span<const std::uint8_t> kenc,
                     const std::string& team, const std::string& key, std::span<const std::uint8_t> nonce);

    struct Unlocked {
        PrivateKey r;
        std::shared_ptr<TeamSecret> secret;  // R's scalar; the caller zeroises it when done with R
    };

    // Opens `rblob`: "recover_failed" when it is not 60 canonical bytes or does not open under
    // `kenc` for this team and rpub; "bad_response" when what opens is no key or not rpub's.
    static Unlocked unlockR(const std::string& appId, const OnSecret& onSecret, const std::string& rblob,
                            std::span<const std::uint8_t> kenc, const std::string& team, const std::string& rpub);

    static std::string aad(const std::string& appId, const std::string& team, const std::string& rpub);

    // What a password proof gives: with k = PBKDF2 of the password under the salt
    // "vct1/pw|" + app id + "|" + team + "|" + name hash + "|" + v,
    //   kenc = SHA-256("vct1/enc|" | k) and kauth = base64url(SHA-256("vct1/auth|" | k)).
    // k is wiped before this returns. "internal" when the derivation fails. Slow (PBKDF2).
    struct PasswordKeys {
        ScrubbedBytes kenc;
        std::string kauth;
    };
    static PasswordKeys passwordKeys(const std::string& appId, const std::string& team, const std::string& nameHash,
                                     const std::string& v, std::string_view password);

    // kenc of a provider proof: SHA-256 of "vct1/k|" + app id + "|" + v + "|" + provider + ":" +
    // subject, the subject being the identity token's "sub" claim.
    static ScrubbedBytes providerKenc(const std::string& appId, const std::string& v, const std::string& provider,
                                      const std::string& subject);
};

}  // namespace vellicor
