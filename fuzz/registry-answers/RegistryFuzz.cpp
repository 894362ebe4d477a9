// Every answer the keyhole registry's operations read, through the operations themselves: a
// session answers each request with the status and body the input gives (byte 0 chooses the
// operation, byte 1 the status, the rest is the body), and the operation runs to its end on a
// device with a key.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/Asio.h"
#include "support/http/FixedAnswerSession.h"
#include "vellicor/keys/DeviceKeys.h"
#include "vellicor/keys/InMemoryPassStore.h"
#include "vellicor/keys/KeyholeClient.h"
#include "vellicor/keys/VellicorError.h"

namespace {

using namespace vellicor;

runtime::Awaitable<void> exercise(std::shared_ptr<KeyholeClient> client, std::shared_ptr<DeviceKeys> keys,
                                  std::uint8_t op) {
    const auto key = co_await keys->use("google", "fuzz", {});
    const Add add{key, KeyholeRole::child, 1'700'000'000'000, key, "sig"};
    switch (op % 8) {
        case 0: co_await client->start(); break;
        case 1: co_await client->me(); break;
        case 2: co_await client->recovery(key); break;
        case 3: co_await client->recover(KeyholeRecovery{"E1", KeyholeRole::parent, {}}, key, "google", "fuzz"); break;
        case 4: co_await client->sendAdd(add); break;
        case 5: co_await client->admit(add, AdmitConsent{"id", 1, "s"}); break;
        case 6: co_await client->signOutOthers(); break;
        default: co_await client->leave(); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const long kStatuses[] = {200, 201, 204, 302, 400, 401, 403, 404, 409, 500};
    const long status = kStatuses[data[1] % (sizeof kStatuses / sizeof kStatuses[0])];
    const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
    auto keys = std::make_shared<DeviceKeys>(std::make_shared<InMemoryPassStore>());
    auto client = std::make_shared<KeyholeClient>("https://api.example.com/v1", "quillon", keys,
                                                  std::make_shared<testsupport::FixedAnswerSession>(status, body));
    asio::io_context ctx;
    asio::co_spawn(ctx, exercise(client, keys, data[0]), [](std::exception_ptr error) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const VellicorError&) {
        }
    });
    ctx.run();
    return 0;
}
