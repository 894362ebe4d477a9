// An enrolment or a recovery whose caller is cancelled while it waits leaves no pending key,
// whichever kind of coroutine the caller is.

#include <functional>
#include <memory>
#include <string>

#include "TeamServiceFixture.h"
#include "runtime/Cancelled.h"
#include "runtime/OneShot.h"
#include "runtime/Task.h"

namespace vellicor {
namespace {

// A provider's sign-in that waits for the test before it answers.
struct HeldSignIn {
    // Kept closed until the test resumes it, so the sign-in stays suspended for as long as the
    // test needs.
    runtime::OneShot<void> gate;
    // Set as soon as the sign-in is asked for. The test waits for it before cancelling, so
    // cancellation lands at the sign-in step.
    bool reached = false;
};

// Records that it was reached, suspends on the gate, and only then returns the token FakeTeamState
// mints for the subject and the nonce the client supplied.
runtime::Awaitable<std::string> heldSignIn(std::shared_ptr<HeldSignIn> held, std::string subject, std::string nonce) {
    held->reached = true;
    auto opened = held->gate.wait();
    co_await std::move(opened);
    co_return fakes::FakeTeamState::token(subject, nonce);
}

enum class Operation { create, recover };
enum class Caller { task, plainCoroutine };

struct CancelCase {
    const char* label;
    Operation operation;
    Caller caller;
};

// Parameterised over operation and caller kind. In recover cases alice creates the team and phone
// is the device that recovers.
class TeamCancellation : public teamtest::TeamServiceFixture, public ::testing::WithParamInterface<CancelCase> {
protected:
    Device alice = device();
    Device phone = device();

    // The lambda holds held by shared_ptr, so the HeldSignIn lives as long as any copy of the
    // proof.
    TeamProof heldProof(std::shared_ptr<HeldSignIn> held, std::string subject) {
        return TeamProof::provider(TeamProvider::google, [held, subject](std::string nonce) {
            return heldSignIn(held, subject, std::move(nonce));
        });
    }
};

// Wrapping create and recover as Awaitable<void> lets both be spawned the same way by either kind
// of caller.
runtime::Awaitable<void> createTeam(std::shared_ptr<TeamClient> client, TeamProof proof) {
    auto creating = client->create("Alice", std::move(proof));
    co_await std::move(creating);
}

runtime::Awaitable<void> recoverMembership(std::shared_ptr<TeamClient> client, std::string link, TeamProof proof) {
    auto recovering = client->recover(std::move(link), "alice", std::move(proof), false);
    co_await std::move(recovering);
}

TEST_P(TeamCancellation, ACallerCancelledAtTheSignInLeavesNoPendingKeyAndTheNextAttemptWorks) {
    std::string link;
    Device* target = &alice;
    // Recovery needs an existing team and its link, so alice first creates one with an ordinary
    // provider, and phone becomes the target.
    if (GetParam().operation == Operation::recover) {
        const auto joined = run(alice.client->create("Alice", provider("alice-sub")));
        link = *state.teamLink(joined.team);
        target = &phone;
    }
    auto held = std::make_shared<HeldSignIn>();
    auto proof = heldProof(held, "alice-sub");
    auto operation = GetParam().operation == Operation::create ? createTeam(target->client, proof)
                                                               : recoverMembership(target->client, link, proof);

    bool ended = false;
    std::exception_ptr outcome;
    runtime::Task<void> task;
    asio::cancellation_signal signal;
    // A Task caller is cancelled through Task::cancel. A plain co_spawn gets a cancellation slot,
    // and its completion handler records the exception and marks the end.
    if (GetParam().caller == Caller::task) {
        task = runtime::Task<void>::spawn(ctx.get_executor(), std::move(operation));
    } else {
        // Asio's default: once cancelled, the coroutine may await nothing more.
        asio::co_spawn(ctx, std::move(operation), asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) {
                           outcome = e;
                           ended = true;
                       }));
    }
    ASSERT_TRUE(testsupport::runUntil(ctx, [&] { return held->reached; })) << "the sign-in was never asked for";
    // A key parked under "team:pending" before the sign-in is what the cancellation must clean up.
    ASSERT_TRUE(target->store->items().count("team:pending")) << "no key was parked before the sign-in";
    if (task.valid()) {
        task.cancel();
        try {
            // Awaiting the cancelled task rethrows what it ended with, and that exception is kept
            // as the caller's outcome.
            run(task.value());
        } catch (...) {
            outcome = std::current_exception();
        }
        ended = true;
    } else {
        // The plain coroutine ends asynchronously: ended is set by the completion handler, which
        // the next runUntil waits for.
        signal.emit(asio::cancellation_type::all);
    }
    ASSERT_TRUE(testsupport::runUntil(ctx, [&] { return ended; }));
    EXPECT_TRUE(runtime::isCancellation(outcome)) << "the cancellation was not what the caller saw";
    // Polled with runUntil because the cleanup may take further turns of the context after the
    // caller has ended.
    EXPECT_TRUE(testsupport::runUntil(ctx, [&] { return target->store->items().count("team:pending") == 0; }))
        << "the new key was left in the pending slot";

    // Opening the gate means nothing stays held before a fresh attempt runs with an ordinary
    // provider. That attempt must succeed, showing the cancelled one left nothing blocking it.
    held->gate.resume();
    if (GetParam().operation == Operation::create) {
        EXPECT_NO_THROW(run(alice.client->create("Alice", provider("alice-sub"))));
    } else {
        EXPECT_NO_THROW(run(phone.client->recover(link, "alice", provider("alice-sub"), false)));
    }
    EXPECT_FALSE(target->store->items().count("team:pending"));
}

// Each label becomes the suffix of its test's name.
INSTANTIATE_TEST_SUITE_P(
    Callers, TeamCancellation,
    ::testing::Values(CancelCase{"createInATask", Operation::create, Caller::task},
                      CancelCase{"createInAPlainCoroutine", Operation::create, Caller::plainCoroutine},
                      CancelCase{"recoverInATask", Operation::recover, Caller::task},
                      CancelCase{"recoverInAPlainCoroutine", Operation::recover, Caller::plainCoroutine}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vellicor
