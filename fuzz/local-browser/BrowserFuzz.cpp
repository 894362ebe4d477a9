// The browser admission QR and return-link readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/BrowserQR.h"
#include "vellicor/local/LocalQR.h"
#include "vellicor/local/LocalReturn.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellicor;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string base(LocalQR::kJoinBase);
    for (const auto& t : {text, base + "web#vcw1:" + text, base + "app#vcr1:" + text}) {
        try {
            (void)BrowserQR::parse(t);
        } catch (const VellicorError&) {
        }
        try {
            auto link = LocalReturn::parse(t);
            if (link.sealed.size() < 28 || link.sealed.size() > 16384) __builtin_trap();
        } catch (const VellicorError&) {
        }
    }
    return 0;
}
