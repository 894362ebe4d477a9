// Reads the input as a stream of pairing frames the way a pairing connection does (length
// header, then body), opens each body, and decodes the input as each pairing message.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/Asio.h"

#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/LocalHello.h"
#include "vellicor/local/LocalOpen.h"
#include "vellicor/local/LocalReply.h"
#include "vellicor/local/LocalSeal.h"
#include "vellicor/local/LocalServer.h"
#include "vellicor/local/LocalTaken.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellicor;
    static const Bytes key(16, 0x31);
    static const std::string id = "AAECAwQFBgcICQoLDA0ODw";
    const std::span<const std::uint8_t> input(data, size);

    std::size_t at = 0;
    while (at + 4 <= input.size()) {
        std::size_t length = 0;
        try {
            length = LocalSeal::bodyLength(input.subspan(at, 4));
        } catch (const VellicorError&) {
            break;
        }
        at += 4;
        if (length > input.size() - at) break;
        const auto body = input.subspan(at, length);
        at += length;
        for (auto direction : {LocalSeal::kOpen, LocalSeal::kHello, LocalSeal::kReply, LocalSeal::kTaken}) {
            try {
                (void)LocalSeal::openBody(body, key, id, direction);
            } catch (const VellicorError&) {
            }
        }
    }

    (void)LocalOpen::decode(input);
    (void)LocalHello::decode(input);
    (void)LocalTaken::decode(input);
    if (auto reply = LocalReply::decode(input)) (void)LocalReply::decode(reply->encode());

    // A return link's sealed body goes through the server's claim, which reads JSON after opening.
    // The server never listens, so its context is never run.
    static asio::io_context io;
    auto server = LocalServer::create(id, key, LocalHello{}, std::chrono::seconds(1), io.get_executor());
    try {
        (void)server->claimReturn(Bytes(input.begin(), input.end()));
    } catch (const VellicorError&) {
    }
    return 0;
}
