// The answer of Google's token endpoint to the code exchange, through the exchange itself: byte 0
// chooses the status, the rest is the body.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/Asio.h"
#include "support/http/FixedAnswerSession.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/signin/GoogleSignIn.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const long kStatuses[] = {200, 200, 200, 302, 400, 401, 500};
    const long status = kStatuses[data[0] % (sizeof kStatuses / sizeof kStatuses[0])];
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    auto session = std::make_shared<testsupport::FixedAnswerSession>(status, body);
    asio::io_context ctx;
    auto exchange = vellicor::GoogleSignIn::exchange("code", "123-fuzz.apps.googleusercontent.com", "verifier", session,
                                                     "https://oauth2.example.com/token");
    asio::co_spawn(ctx, std::move(exchange), [](std::exception_ptr error, std::string) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const vellicor::VellicorError&) {
        }
    });
    ctx.run();
    return 0;
}
