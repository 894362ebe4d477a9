#pragma once

#include <string>

namespace vellicor {

// The team id the team tests share: sixteen bytes 0..15 in canonical base64url.
inline const std::string kTeam = "AAECAwQFBgcICQoLDA0ODw";

}  // namespace vellicor
