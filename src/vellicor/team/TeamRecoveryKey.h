#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "crypto/P256PrivateKey.h"
#include "vellicor/keys/Add.h"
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
};

}  // namespace vellicor
