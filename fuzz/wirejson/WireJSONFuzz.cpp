// Feeds arbitrary lines to the strict decoder. Beyond memory safety it checks the decoder's
// promises: only the two kinds of error escape, and whatever it accepts is an object that the
// bare reader parses the same way and whose re-encoding decodes to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/core/HostFailure.h"
#include "host/session/WireJSON.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    nlohmann::json decoded;
    try {
        decoded = quillon::WireJSON::decode(line);
    } catch (const quillon::HostFailure&) {
        return 0;
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    if (!decoded.is_object()) std::abort();
    if (decoded != nlohmann::json::parse(line)) std::abort();
    // A decoded line re-encoded has no repeats and no trailing bytes, so it must decode again.
    const std::string again = decoded.dump();
    if (again.size() <= quillon::WireJSON::kMaximumLineLength && quillon::WireJSON::decode(again) != decoded)
        std::abort();
    return 0;
}
