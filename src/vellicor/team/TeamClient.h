#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/P256PrivateKey.h"
#include "runtime/Asio.h"
#include "runtime/BlockingPool.h"
#include "runtime/Clock.h"
#include "vellicor/keys/Add.h"
#include "vellicor/keys/ErrorBody.h"
#include "vellicor/keys/HttpSession.h"
#include "vellicor/keys/PassStore.h"
#include "vellicor/team/TeamDataKeys.h"
#include "vellicor/team/TeamEntry.h"
#include "vellicor/team/TeamInvite.h"
#include "vellicor/team/TeamInviteInfo.h"
#include "vellicor/team/TeamInviteLink.h"
#include "vellicor/team/TeamJoined.h"
#include "vellicor/team/TeamKeys.h"
#include "vellicor/team/TeamLink.h"
#include "vellicor/team/TeamMe.h"
#include "vellicor/team/TeamProof.h"
#include "vellicor/team/TeamRole.h"
#include "vellicor/team/TeamSecret.h"
#include "vellicor/team/TeamTransport.h"

namespace vellicor {

// The client of the account service's team endpoints for one application id. Every signed
// team operation reaches the service through one signed request (TeamTransport); the device's
// per-team keys live in the secret store it is given (TeamKeys).
//
// Threads: the client has no executor of its own. Its operations run on the caller's
// coroutine, may run concurrently, and hop to the blocking pool for store access; an operation
// under way keeps the client alive (so it is always held by a std::shared_ptr, see `create`).
class TeamClient : public std::enable_shared_from_this<TeamClient> {
    struct Passkey {};

public:
    using PrivateKey = crypto::P256PrivateKey;
    using ErrorBody = vellicor::ErrorBody;
    using OnSecret = std::function<void(std::shared_ptr<TeamSecret>)>;

    // The record without members: written as {}, and read from any answer that is JSON.
    struct Empty {
        static std::optional<Empty> fromJson(const nlohmann::json&) { return Empty{}; }
    };

    // The answer of leaving or deleting a team: a JSON object whose "deleted" is a Boolean,
    // null or missing.
    struct Deleted {
        std::optional<bool> deleted;
        static std::optional<Deleted> fromJson(const nlohmann::json& value);
    };

    // The recovery material an enrolment or replacement sends (kauth for a password proof,
    // token for a provider proof).
    struct Sealed {
        std::string kind;
        std::string v;
        std::optional<std::string> kauth;
        std::optional<std::string> token;
        std::string rblob;
        Add add;
    };

    // The request body of enrolment and key replacement; absent members are left out.
    struct Enrol {
        std::optional<std::string> team;
        std::optional<std::string> q;
        std::optional<std::string> ticket;
        Add add;
        std::optional<std::string> nameHash;
        std::string kind;
        std::string v;
        std::optional<std::string> kauth;
        std::optional<std::string> token;
        std::string rblob;

        nlohmann::json toJson() const;
        // The recovery material's members, nothing else.
        static Enrol of(const Sealed& material);
    };

    // Gives the recovering device's new key text to a member's device and returns the
    // replacement token that device obtained for it (see `recoverSponsored`).
    using Authorize = std::function<runtime::Awaitable<std::string>(std::string keyText)>;

    // Fails with "bad_request" for an app id the registry refuses or an origin without an
    // audience. `origin` is the full base under which the "team/" and "keys/" routes lie.
    // `session` is the platform's HTTP session (never following redirects); store access and
    // password derivation run on `pool` (null: on the calling thread), which must outlive the
    // client; `clock` gives milliseconds since 1970.
    static std::shared_ptr<TeamClient> create(std::string origin, std::string appId, std::shared_ptr<PassStore> store,
                                              std::shared_ptr<HttpSession> session, runtime::BlockingPool* pool,
                                              runtime::WallNowMillis clock = runtime::wallNowMillis);

    TeamClient(Passkey, std::string origin, std::string appId, std::shared_ptr<PassStore> store,
               std::shared_ptr<HttpSession> session, runtime::WallNowMillis clock, runtime::BlockingPool* pool);
    TeamClient(const TeamClient&) = delete;
    TeamClient& operator=(const TeamClient&) = delete;

    const std::string& base() const { return transport_.base(); }
    const std::string& audience() const { return transport_.audience(); }
    const std::string& appId() const { return transport_.appId(); }
    TeamKeys& keys() { return keys_; }

    // The `Vellicor-Key` value for a request the caller sends itself with exactly this method,
    // URL and body, signed with this device's key for the team; none when the URL is not at
    // this client's origin, the device holds no key for the team, or signing fails. Sends
    // nothing; reads the secret store on the calling thread.
    std::optional<std::string> header(const std::string& team, std::string_view method, std::string_view url,
                                      std::string_view body);

    // Follows the service's clock from now on (milliseconds since 1970).
    void useServerTime(std::int64_t now);

    // --- Enrolment ----------------------------------------------------------------------------
    // Creates a new team with this device as its first member.
    runtime::Awaitable<TeamJoined> create(std::string name, TeamProof proof);
    // Claims the team with a ticket; both must be the canonical base64url of 16 bytes
    // ("qr_invalid" before anything else happens).
    runtime::Awaitable<TeamJoined> claim(std::string team, std::string ticket, std::string name, TeamProof proof);
    // Joins through a scanned or pasted team link or invitation link.
    runtime::Awaitable<TeamJoined> join(std::string text, std::string name, TeamProof proof);

    // --- Membership (the device's key for the team signs; "not_member" without one) ---------
    runtime::Awaitable<TeamInvite> invite(std::string team);
    runtime::Awaitable<void> revokeInvite(std::string team, std::string id);
    runtime::Awaitable<std::vector<TeamInviteInfo>> listInvites(std::string team);
    runtime::Awaitable<void> setRole(std::string team, std::string member, TeamRole role);
    runtime::Awaitable<void> remove(std::string team, std::string member);
    // Both forget the device's key, record and data keys for the team once the service agreed,
    // and return the service's "deleted".
    runtime::Awaitable<bool> leave(std::string team);
    runtime::Awaitable<bool> deleteTeam(std::string team);
    runtime::Awaitable<TeamMe> me(std::string team);

    // --- Key replacement: fresh recovery material for the membership; the entry id ----------
    runtime::Awaitable<std::string> cancelRecovery(std::string team, TeamProof proof);
    runtime::Awaitable<std::string> rekey(std::string team, TeamProof proof);

    // --- Recovery -------------------------------------------------------------------------------
    // Recovers through a team or invitation link.
    runtime::Awaitable<TeamEntry> recover(std::string text, std::string name, TeamProof proof, bool removeOthers);
    // Recovers with a replacement token that a member's device obtains for this device's new
    // key: `authorize` receives the key text and returns the token.
    runtime::Awaitable<TeamEntry> recoverSponsored(std::string team, std::string name, TeamProof proof,
                                                   Authorize authorize, bool removeOthers);
    // On a member's device: the replacement token for the recovering device's key text.
    runtime::Awaitable<std::string> authorizeReplacement(std::string team, std::string key);

    // --- Team data keys and "vcd1" records -------------------------------------------------------
    // Fetches the team's data keys, replaces the cached set and returns its numbers, ascending.
    runtime::Awaitable<std::vector<std::int64_t>> dataKeys(std::string team);
    // Drops and zeroises the cached keys of the team, or of every team.
    void wipe(const std::optional<std::string>& team = std::nullopt);
    // Seals under the newest key with a fresh random nonce.
    std::string seal(const std::string& team, std::string_view context, std::span<const std::uint8_t> plain);
    Bytes open(const std::string& team, std::string_view context, std::string_view record);
    std::string reseal(const std::string& team, std::string_view context, std::string_view record);

    // Told of every TeamSecret the client makes (data keys, unlocked recovery keys), on the
    // thread that makes it, with no lock held. Set it before operations start on other threads.
    OnSecret onSecret;

    // The link readers under the client's names: "qr_invalid" and "invite_invalid".
    static TeamLink parseTeamLink(const std::string& text) { return TeamLink::parse(text); }
    static TeamInviteLink parseInvite(const std::string& text) { return TeamInviteLink::parse(text); }

    // A password proof needs at least 8 scalars after NFKC ("password_too_short").
    static void check(const TeamProof& proof);

private:
    // The signed team request of every operation, its answer read as `Record`.
    template <class Record>
    runtime::Awaitable<Record> post(std::string route, nlohmann::json body, PrivateKey key,
                                    std::optional<std::string> nonce = std::nullopt);

    // Runs store access (and other blocking work) on the blocking pool, or right here without one.
    template <class F>
    runtime::Awaitable<std::invoke_result_t<F&>> offload(F f);

    // Takes `key` out of the pending slot after a failed enrolment or recovery. Started in this
    // call, on `executor`, so that a caller that was cancelled (and may await nothing more)
    // still leaves no pending key; waits at most `kDiscardWait` for the store. `executor` is the
    // caller's own, serial as every task's executor is (runtime::Task), so it is used as it is: a
    // strand made here would outlive its context inside the blocking pool's finished jobs.
    runtime::Awaitable<void> discardParked(runtime::Executor executor, PrivateKey key);
    static runtime::Awaitable<void> removeParked(std::shared_ptr<TeamClient> self, PrivateKey key);
    static constexpr std::chrono::seconds kDiscardWait{10};

    runtime::Awaitable<TeamKeys::Held> teamKey(std::string team);
    runtime::Awaitable<TeamLink> linkOf(std::string text);
    runtime::Awaitable<TeamJoined> enrol(std::string op, std::string team, std::optional<std::string> q,
                                         std::string name, TeamProof proof);
    // What a proof gives a recovery key: the key-encryption key and, for the service, the
    // password verifier or the identity token (signed for localNonce("vct1", nonceId)).
    struct ProofKeys {
        ScrubbedBytes kenc;
        std::optional<std::string> kauth;
        std::optional<std::string> token;
    };
    runtime::Awaitable<ProofKeys> proofKeys(TeamProof proof, std::string team, std::string nameHash, std::string v,
                                            std::string nonceId);
    runtime::Awaitable<Sealed> sealed(TeamProof proof, std::string op, std::string team, std::string nameHash,
                                      std::string q, std::string signer, std::string key);
    runtime::Awaitable<std::string> replace(std::string op, std::string route, std::string team, TeamProof proof);
    runtime::Awaitable<bool> drop(std::string route, std::string team);
    // The reference of a recovery: the body member that carries it ("q" or "replacement") and
    // the function that turns the new key text into its value.
    runtime::Awaitable<TeamEntry> recoverWith(std::string team, std::string name, TeamProof proof, bool removeOthers,
                                              std::string field, Authorize reference);

    TeamTransport transport_;
    TeamKeys keys_;
    TeamDataKeys dataKeyList_;
    runtime::BlockingPool* pool_;
};

template <class Record>
runtime::Awaitable<Record> TeamClient::post(std::string route, nlohmann::json body, PrivateKey key,
                                            std::optional<std::string> nonce) {
    auto sending = transport_.post(std::move(route), std::move(body), std::move(key), std::move(nonce));
    auto answer = co_await std::move(sending);
    co_return readAnswer<Record>(answer);
}

template <class F>
runtime::Awaitable<std::invoke_result_t<F&>> TeamClient::offload(F f) {
    if (pool_) {
        auto running = runtime::runBlocking(std::move(f), pool_);
        co_return co_await std::move(running);
    }
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        f();
    } else {
        co_return f();
    }
}

}  // namespace vellicor
