#pragma once

#include <string>

namespace vellicor {

// Whether a scanned text is one of the package's QR or link texts: a pairing QR (bare or in a
// join link) with private addresses, or a join link carrying a browser QR, a code text or a
// return link, or a team link (bare or as the whole fragment of a join link). Never throws.
bool scannerAccepts(const std::string& text);

// The same test under its second name.
bool isLibraryQR(const std::string& text);

}  // namespace vellicor
