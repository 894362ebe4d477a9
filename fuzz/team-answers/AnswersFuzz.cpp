// Every answer the team operations read, through the operations themselves: a session answers
// each request with the status and body the input gives, and one operation chosen by the input
// runs to its end on a member's client.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/Asio.h"
#include "support/http/FixedAnswerSession.h"
#include "vellicor/keys/InMemoryPassStore.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/team/TeamClient.h"

namespace {

using namespace vellicor;

const std::string kTeam = "AAECAwQFBgcICQoLDA0ODw";

runtime::Awaitable<std::string> signIn(std::string nonce) {
    co_return "eyJhbGciOiJub25lIn0.eyJzdWIiOiJmdXp6In0.sig";  // {"sub":"fuzz"}
}

runtime::Awaitable<std::string> token(std::string) { co_return "AAECAwQFBgcICQoLDA0ODw"; }

runtime::Awaitable<void> exercise(std::shared_ptr<TeamClient> client, std::uint8_t op) {
    const auto proof = TeamProof::provider(TeamProvider::google, signIn);
    switch (op % 12) {
        case 0: co_await client->me(kTeam); break;
        case 1: co_await client->listInvites(kTeam); break;
        case 2: co_await client->invite(kTeam); break;
        case 3: co_await client->leave(kTeam); break;
        case 4: co_await client->dataKeys(kTeam); break;
        case 5: co_await client->authorizeReplacement(kTeam, "key"); break;
        case 6: co_await client->rekey(kTeam, proof); break;
        case 7: co_await client->create("Fuzz", proof); break;
        case 8: co_await client->join("vci1:" + kTeam + "." + kTeam, "Fuzz", proof); break;
        case 9: co_await client->recover("vct1:" + kTeam + "." + kTeam, "Fuzz", proof, true); break;
        case 10: co_await client->recoverSponsored(kTeam, "Fuzz", proof, token, false); break;
        default: co_await client->remove(kTeam, "m1"); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const long kStatuses[] = {200, 201, 204, 302, 400, 401, 403, 404, 500};
    const long status = kStatuses[data[1] % (sizeof kStatuses / sizeof kStatuses[0])];
    const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
    auto store = std::make_shared<InMemoryPassStore>();
    // No blocking pool: store access runs inline, so nothing outlives the input on other threads.
    auto client = TeamClient::create("https://api.example.com/v1", "quillon", store,
                                     std::make_shared<testsupport::FixedAnswerSession>(status, body), nullptr);
    client->keys().adopt(TeamKeys::PrivateKey::generateCompact(), kTeam, "m1", "hash");
    asio::io_context ctx;
    asio::co_spawn(ctx, exercise(client, data[0]), [](std::exception_ptr error) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const VellicorError&) {
        } catch (const nlohmann::json::exception&) {
        }
    });
    ctx.run();
    return 0;
}
