// The pairing QR and code-text readers, bare and inside a join link, with the default private
// filter and with a filter that takes every address.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/LocalCode.h"
#include "vellicor/local/LocalQR.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellicor;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string joined = std::string(LocalQR::kJoinBase) + "fuzz.app#" + text;
    const LocalQR::Allow any = [](const std::string&) { return true; };
    for (const auto& t : {text, joined, "vcq4:" + text, std::string(LocalQR::kJoinBase) + "a#vcc1:" + text}) {
        try {
            auto qr = LocalQR::parse(t, any);
            // What was read is written again and must read back the same.
            if (!(LocalQR::parse(qr.encoded(), any) == qr)) __builtin_trap();
        } catch (const VellicorError&) {
        }
        try {
            (void)LocalQR::parse(t);
        } catch (const VellicorError&) {
        }
        try {
            auto code = LocalCode::parse(t, any);
            (void)code.identityNonce();
        } catch (const VellicorError&) {
        }
        (void)LocalCode::accepts(t);
        (void)LocalQR::fragment(t);
    }
    return 0;
}
