// What anything on this machine may send the browser sign-in's loopback return server: a request
// head, decided alone, and then as much of the body as the head announced, read as a form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vellicor/signin/LoopbackReturn.h"

namespace {

// The seeds' request targets name this path, so inputs get past the path check.
constexpr std::string_view kPath = "AAECAwQFBgcICQoLDA0ODw";
constexpr std::string_view kSeparator = "\r\n\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vellicor::LoopbackReturn;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto end = input.find(kSeparator);
    const auto headBytes = input.substr(0, end);
    const auto body = end == std::string_view::npos ? std::string_view() : input.substr(end + kSeparator.size());

    const auto head = LoopbackReturn::readHead(headBytes, kPath);
    auto fields = head.fields;
    if (head.kind == LoopbackReturn::Head::Kind::post) {
        fields = LoopbackReturn::readForm(body.substr(0, head.contentLength));
    }
    for (const auto& [name, value] : fields) (void)LoopbackReturn::html(value);
    return 0;
}
