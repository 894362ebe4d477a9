// The pairing coordinator's entry points for texts that come from a scanned code or a peer: the
// reading side's dispatch (browser admission QR, code text, pairing QR), taking a return link,
// answering a replacement code, the token issuer reader, and a decoded reply's check. Nothing
// reaches a network: connections fail at once and key sets are empty, so every path ends in a
// refusal after its parsers have run.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "runtime/Asio.h"
#include "vellicor/form/LocalForm.h"
#include "vellicor/keys/DeviceKeys.h"
#include "vellicor/keys/InMemoryPassStore.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/LocalChannel.h"
#include "vellicor/local/LocalReply.h"

namespace {

using namespace vellicor;

runtime::Awaitable<Bytes> emptyKeySet(std::string) {
    const std::string text = R"({"keys":[]})";
    co_return Bytes(text.begin(), text.end());
}

runtime::Awaitable<std::string> noSignIn(std::string, std::string) {
    throw VellicorError("signin_cancelled");
    co_return std::string();
}

runtime::Awaitable<std::shared_ptr<LocalChannel>> noConnection(std::string, std::uint16_t, std::chrono::nanoseconds) {
    throw VellicorError("unreachable_same_wifi");
    co_return nullptr;
}

runtime::Awaitable<bool> yes(std::optional<KeyholeRole>) { co_return true; }

runtime::Awaitable<void> answerText(std::shared_ptr<LocalForm> form, std::string text) {
    try {
        LocalForm::ConfirmRole confirm = &yes;
        auto answering = form->answer(text, std::move(confirm));
        (void)co_await std::move(answering);
    } catch (const VellicorError&) {
    }
    try {
        auto taking = form->take(text);
        (void)co_await std::move(taking);
    } catch (const VellicorError&) {
    }
    try {
        LocalForm::ConfirmRole confirm = &yes;
        auto answering = form->answerReplacementCode(text, std::move(confirm));
        (void)co_await std::move(answering);
    } catch (const VellicorError&) {
    }
}

runtime::Awaitable<void> checkReply(std::shared_ptr<LocalForm> form, LocalReply reply) {
    try {
        auto checking = form->accept(std::move(reply));
        co_await std::move(checking);
    } catch (const VellicorError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static asio::io_context ctx;
    static const auto form = [] {
        LocalSeams seams(&emptyKeySet, &noSignIn, ctx.get_executor());
        seams.connect = &noConnection;
        seams.allow = [](const std::string&) { return true; };
        auto keys = std::make_shared<DeviceKeys>(std::make_shared<InMemoryPassStore>());
        return LocalForm::create(LocalRules({"fuzz.audience"}), std::make_shared<InMemoryPassStore>(),
                                 std::move(seams), LocalKeyholes("quillon", keys), {}, ctx.get_executor());
    }();

    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)LocalForm::providerOf(text);
    asio::co_spawn(ctx, answerText(form, text), asio::detached);
    if (auto reply = LocalReply::decode(std::span<const std::uint8_t>(data, size))) {
        (void)LocalForm::ptNonce(*reply);
        asio::co_spawn(ctx, checkReply(form, *reply), asio::detached);
    }
    ctx.run();
    ctx.restart();
    return 0;
}
