// The reading side of local pairing: answering a scanned pairing QR or code text over the local
// network, or with a return link.

#include "runtime/Asio.h"
#include "runtime/RunOn.h"
#include "runtime/Task.h"
#include "vellicor/form/LocalForm.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/BrowserQR.h"
#include "vellicor/local/LocalChannel.h"
#include "vellicor/local/LocalCode.h"
#include "vellicor/local/LocalHello.h"
#include "vellicor/local/LocalOpen.h"
#include "vellicor/local/LocalReturn.h"
#include "vellicor/local/LocalSeal.h"
#include "vellicor/local/LocalTaken.h"
#include "vellicor/local/NumericAddress.h"

namespace vellicor {
namespace {

// Adapts a role-less Confirm to the ConfirmRole signature by ignoring the role, so both answer
// overloads can share one path.
runtime::Awaitable<bool> askWithoutRole(LocalForm::Confirm confirm, std::optional<KeyholeRole>) {
    co_return co_await confirm();
}

// The browser QR path has no role of its own, so the user is always asked to confirm as a child.
runtime::Awaitable<bool> askAsChild(LocalForm::ConfirmRole confirm) {
    co_return co_await confirm(KeyholeRole::child);
}

// Any send failure, including cancellation, propagates to the caller unchanged; sendQuietly is the
// variant that reports failure as false instead.
runtime::Awaitable<void> sendFrame(std::shared_ptr<LocalChannel> channel, Bytes frame) { co_await channel->send(frame); }

// Seals and sends one frame of the quick exchange; false when that failed.
runtime::Awaitable<bool> sendQuietly(std::shared_ptr<LocalChannel> channel, Bytes plaintext, LocalQR qr,
                                     std::string direction) {
    // Cancellation is rethrown so it is never mistaken for a failed send; every other error,
    // whether from sealing or sending, only turns the result into false.
    bool sent = true;
    try {
        const Bytes frame = LocalSeal::seal(plaintext, qr.key, qr.id, direction);
        co_await channel->send(frame);
    } catch (const runtime::Cancelled&) {
        throw;
    } catch (...) {
        sent = false;
    }
    co_return sent;
}

// One frame within `limit`: its body, none when the time ran out, or a failed read.
struct Heard {
    // Empty with failed still false means the limit passed with no frame.
    std::optional<Bytes> body;
    bool failed = false;
};

// Like sendQuietly, cancellation is rethrown, and any other read error sets failed instead of
// escaping.
runtime::Awaitable<Heard> hear(std::shared_ptr<LocalChannel> channel, std::chrono::nanoseconds limit) {
    Heard heard;
    try {
        heard.body = co_await channel->readFrame(limit);
    } catch (const runtime::Cancelled&) {
        throw;
    } catch (...) {
        heard.failed = true;
    }
    co_return heard;
}

// Opens a frame body for the QR's request, or none.
std::optional<Bytes> opened(const Bytes& body, const LocalQR& qr, std::string_view direction) {
    // The direction must match the one the sender sealed with, so a frame from another step of the
    // exchange does not open here. Only VellicorError becomes none; any other exception
    // propagates.
    try {
        return LocalSeal::openBody(body, qr.key, qr.id, direction);
    } catch (const VellicorError&) {
        return std::nullopt;
    }
}

}  // namespace

runtime::Awaitable<LocalAnswer> LocalForm::answer(std::string qr, Confirm confirm) {
    // The role the shared path passes in is dropped, so the caller's Confirm sees no role.
    ConfirmRole withRole = [confirm](std::optional<KeyholeRole> role) { return askWithoutRole(confirm, role); };
    co_return co_await answer(std::move(qr), std::move(withRole));
}

runtime::Awaitable<LocalAnswer> LocalForm::answer(std::string qr, ConfirmRole confirm) {
    // The work runs on strand_, and shared_from_this keeps the form alive across every suspension.
    // This needs the form to be owned by a shared_ptr.
    co_return co_await runtime::runOn(strand_, answerOn(shared_from_this(), std::move(qr), std::move(confirm)));
}

runtime::Awaitable<LocalAnswer> LocalForm::answerOn(std::shared_ptr<LocalForm> self, std::string text,
                                                    ConfirmRole confirm) {
    // The order of the checks matters: browser QR first, then a code text, and only then a plain
    // QR. A text that fails as a code still gets its chance as a QR.
    if (BrowserQR::accepts(text)) {
        Confirm asChild = [confirm] { return askAsChild(confirm); };
        co_return co_await browserOn(self, std::move(text), std::move(asChild));
    }
    std::optional<LocalCode> code;
    try {
        // A VellicorError from the code parser only leaves code empty, so the text falls through
        // to the QR parser.
        code = LocalCode::parse(text, self->seams_.allow);
    } catch (const VellicorError&) {
    }
    if (code) co_return co_await answerCode(self, std::move(*code), std::move(confirm));
    // Nothing catches this parse, so a text that is none of the three forms fails with whatever
    // LocalQR::parse throws.
    const auto qr = LocalQR::parse(text, self->seams_.allow);
    co_return co_await exchange(self, qr, std::move(confirm));
}

runtime::Awaitable<LocalAnswer> LocalForm::exchange(std::shared_ptr<LocalForm> self, LocalQR qr, ConfirmRole confirm) {
    // Connection errors come back as a value and are rethrown here. sendQuick reads the same
    // variant but turns it into an answer instead.
    auto connecting = connectFirst(self, qr);
    auto connected = co_await std::move(connecting);
    if (auto* error = std::get_if<VellicorError>(&connected)) throw *error;
    const auto channel = std::get<std::shared_ptr<LocalChannel>>(connected);

    // The failure is held rather than left to propagate, so the channel is cancelled on both the
    // success and the error path before the error is rethrown.
    std::exception_ptr failure;
    LocalAnswer answer = LocalAnswer::declined();
    try {
        answer = co_await exchangeOn(self, qr, channel, std::move(confirm));
    } catch (...) {
        failure = std::current_exception();
    }
    channel->cancel();
    if (failure) std::rethrow_exception(failure);
    co_return answer;
}

runtime::Awaitable<LocalAnswer> LocalForm::exchangeOn(std::shared_ptr<LocalForm> self, LocalQR qr,
                                                      std::shared_ptr<LocalChannel> channel, ConfirmRole confirm) {
    const auto& seams = self->seams_;
    // This opens the exchange: an empty LocalOpen, sealed in the open direction with the QR's key
    // and id.
    const Bytes open = LocalSeal::seal(LocalOpen{}.encode(), qr.key, qr.id, LocalSeal::kOpen);
    co_await sendFrame(channel, open);

    // The deadline bounds only the wait for the hello. It is cancelled on both paths, so it cannot
    // fire later into the reply stage.
    auto helloDeadline = channel->deadline(seams.helloWait);
    Bytes body;
    try {
        body = co_await channel->readFrame();
    } catch (...) {
        helloDeadline.cancel();
        throw;
    }
    const auto plain = opened(body, qr, LocalSeal::kHello);
    helloDeadline.cancel();
    if (!plain) throw VellicorError("sealed_invalid");
    const auto hello = LocalHello::decode(*plain);
    // Only version 1 hellos are accepted. A frame that does not open or decode counts as
    // sealed_invalid.
    if (!hello || hello->v != 1) throw VellicorError("sealed_invalid");
    if (!hello->t || !qr.hash) throw VellicorError("request_invalid");
    // The issuer's token, key and role must hash to the hash carried in the QR. This ties what was
    // scanned to what the peer now claims; a missing token or hash fails the same way.
    const auto hash = Keyholes::helloHash(*hello->t, hello->k, hello->r);
    if (!hash || *hash != *qr.hash) throw VellicorError("request_invalid");

    // No identity nonce is passed on this path; answerCode passes the code's own nonce. An empty
    // reply means the user declined, and then no reply frame is sent.
    auto preparing = prepareReply(self, qr.id, *hello->t, hello->k, hello->r, std::nullopt, std::move(confirm));
    const auto reply = co_await std::move(preparing);
    if (!reply) co_return LocalAnswer::declined();
    const Bytes sealed = LocalSeal::seal(reply->encode(), qr.key, qr.id, LocalSeal::kReply);
    co_await sendFrame(channel, sealed);

    // From here on anything short of "taken" means the issuer did not take the reply.
    auto takenDeadline = channel->deadline(seams.takenWait);
    // Any read error, a frame that does not open or decode, or taken being false all end as
    // device_refused.
    bool taken = false;
    try {
        const Bytes answer = co_await channel->readFrame();
        const auto text = opened(answer, qr, LocalSeal::kTaken);
        const auto message = text ? LocalTaken::decode(*text) : std::nullopt;
        taken = message && message->taken;
    } catch (...) {
        taken = false;
    }
    takenDeadline.cancel();
    if (!taken) throw VellicorError("device_refused");
    co_return LocalAnswer::sent();
}

// Addresses are tried in order and the first channel that connects is returned. The error is
// returned rather than thrown so callers can choose whether to throw it. Cancellation is rethrown,
// other std::exceptions are skipped, and a denial on any address is remembered.
runtime::Awaitable<std::variant<std::shared_ptr<LocalChannel>, VellicorError>> LocalForm::connectFirst(
    std::shared_ptr<LocalForm> self, LocalQR qr) {
    const auto& seams = self->seams_;
    bool denied = false;
    for (const auto& address : qr.addresses) {
        try {
            auto connecting = seams.connect(address, qr.port, seams.connectTimeout);
            co_return co_await std::move(connecting);
        } catch (const VellicorError& e) {
            if (e.code() == "local_network_denied") denied = true;
        } catch (const runtime::Cancelled&) {
            throw;
        } catch (const std::exception&) {
        }
    }
    // This is also reached with an empty address list, so the failure code still comes from the
    // addresses, the current networks and the denied flag.
    const auto networks = seams.networks();
    const std::string code = LocalAddress::noConnectionCode(qr.addresses, networks, denied);
    // A denial is returned bare: it is neither logged nor given a diagnosis.
    if (code == "local_network_denied") co_return VellicorError(code);
    const std::string diagnosis = LocalAddress::diagnostic(qr.addresses, networks, denied);
    // Every other failure is logged and also carries the diagnosis inside the error.
    self->say(code + ": " + diagnosis);
    co_return VellicorError(code, 0, std::nullopt, diagnosis);
}

// ---- code texts --------------------------------------------------------------------------

runtime::Awaitable<LocalAnswer> LocalForm::answerCode(std::shared_ptr<LocalForm> self, LocalCode code,
                                                      ConfirmRole confirm) {
    // The reply is prepared from the issuer's token, device key and role carried in the code
    // itself, with the code's identity nonce. No connection is made before the user confirms.
    const std::string nonce = code.identityNonce();
    auto preparing =
        prepareReply(self, code.qr.id, code.token, code.deviceKey, code.role, nonce, std::move(confirm));
    const auto reply = co_await std::move(preparing);
    if (!reply) co_return LocalAnswer::declined();
    const Bytes encoded = reply->encode();

    // When one of the code's addresses is this device's own, no connection is tried and the reply
    // can only go back in a return link. A code without a wanting app id then fails as qr_invalid.
    if (self->isOwnAddress(code.qr.addresses)) {
        if (!code.wantingAppId) throw VellicorError("qr_invalid");
        co_return LocalAnswer::returnLink(LocalReturn::link(*code.wantingAppId, code.qr.id, code.qr.key, encoded));
    }
    const Quick quick = co_await sendQuick(self, encoded, code.qr);
    // The three outcomes map as follows: taken becomes sent, refused throws, and no answer falls
    // back to a return link that also carries the cause. Without a wanting app id, the cause is
    // thrown instead.
    if (std::holds_alternative<QuickTaken>(quick)) co_return LocalAnswer::sent();
    if (std::holds_alternative<QuickRefused>(quick)) throw VellicorError("device_refused");
    const std::string cause = std::get<QuickNoAnswer>(quick).code;
    if (!code.wantingAppId) throw VellicorError(cause);
    co_return LocalAnswer::returnLink(LocalReturn::link(*code.wantingAppId, code.qr.id, code.qr.key, encoded), cause);
}

bool LocalForm::isOwnAddress(const std::vector<std::string>& addresses) const {
    const auto networks = seams_.networks();
    for (const auto& address : addresses) {
        const auto mine = parseNumericAddress(address);
        if (!mine) continue;
        for (const auto& network : networks) {
            const auto theirs = parseNumericAddress(network.address);
            if (theirs && theirs->is_v4() == mine->is_v4() &&
                (mine->is_v4() ? mine->to_v4().to_bytes() == theirs->to_v4().to_bytes()
                               : mine->to_v6().to_bytes() == theirs->to_v6().to_bytes())) {
                return true;
            }
        }
    }
    return false;
}

runtime::Awaitable<LocalForm::Quick> LocalForm::sendQuick(std::shared_ptr<LocalForm> self, Bytes reply, LocalQR qr) {
    auto connecting = connectFirst(self, qr);
    auto connected = co_await std::move(connecting);
    // Unlike exchange, a failed connection is not thrown; it becomes QuickNoAnswer carrying the
    // connection error's code.
    if (auto* error = std::get_if<VellicorError>(&connected)) co_return QuickNoAnswer{error->code()};
    const auto channel = std::get<std::shared_ptr<LocalChannel>>(connected);
    auto quick = co_await quickOn(self, std::move(reply), qr, channel);
    channel->cancel();
    co_return quick;
}

runtime::Awaitable<LocalForm::Quick> LocalForm::quickOn(std::shared_ptr<LocalForm> self, Bytes reply, LocalQR qr,
                                                        std::shared_ptr<LocalChannel> channel) {
    // The same codeWait bounds both the wait for the hello and the wait for "taken".
    const auto wait = self->seams_.codeWait;
    auto sendingOpen = sendQuietly(channel, LocalOpen{}.encode(), qr, std::string(LocalSeal::kOpen));
    // Any failure before the reply is sent counts as silence: it is logged and reported as
    // not_answering.
    if (!co_await std::move(sendingOpen)) co_return self->silent(qr);
    auto hearingHello = hear(channel, wait);
    const Heard hello = co_await std::move(hearingHello);
    // The code itself carries the issuer's token, key and role: a hello that opens is enough.
    if (!hello.body || !opened(*hello.body, qr, LocalSeal::kHello)) co_return self->silent(qr);
    auto sendingReply = sendQuietly(channel, std::move(reply), qr, std::string(LocalSeal::kReply));
    if (!co_await std::move(sendingReply)) co_return self->silent(qr);
    auto hearingTaken = hear(channel, wait);
    const Heard heard = co_await std::move(hearingTaken);
    // A broken connection is a refusal; only silence counts as no answer.
    if (heard.failed) co_return QuickRefused{};
    if (!heard.body) co_return self->silent(qr);
    // From here the channel did deliver a frame, so anything other than a decoded "taken" that is
    // true counts as a refusal.
    const auto& answer = heard.body;
    const auto text = opened(*answer, qr, LocalSeal::kTaken);
    const auto taken = text ? LocalTaken::decode(*text) : std::nullopt;
    if (taken && taken->taken) co_return QuickTaken{};
    co_return QuickRefused{};
}

LocalForm::Quick LocalForm::silent(const LocalQR& qr) const {
    // This logs with denied fixed to false, because a channel was reached before the silence.
    say("not_answering: " + LocalAddress::diagnostic(qr.addresses, seams_.networks(), false));
    return QuickNoAnswer{"not_answering"};
}

}  // namespace vellicor
