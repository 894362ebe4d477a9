// The scanner filter, which tries every package text, and the team link readers behind it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/LocalQR.h"
#include "vellicor/local/ScannerAccepts.h"
#include "vellicor/team/TeamInviteLink.h"
#include "vellicor/team/TeamLink.h"
#include "vellicor/team/TeamTexts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellicor;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string joined = std::string(LocalQR::kJoinBase) + "app#" + text;
    for (const auto& t : {text, joined}) {
        if (scannerAccepts(t) != isLibraryQR(t)) __builtin_trap();
        (void)TeamLink::accepts(t);
        try {
            (void)TeamLink::parse(t);
        } catch (const VellicorError&) {
        }
        try {
            (void)TeamInviteLink::parse(t);
        } catch (const VellicorError&) {
        }
        try {
            (void)TeamTexts::sub(t);
        } catch (const VellicorError&) {
        }
    }
    return 0;
}
