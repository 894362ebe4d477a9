/*
 * Implements the scripted coroutines of the fake login service and its join request. sendAdd(),
 * signOut() and an unheld restore() count the call, post once to the current executor so the
 * answer comes on a later turn, then throw their scripted exception if one is set. awaitReply(),
 * makeRequest() and a held restore() instead wait on a OneShot that the test resumes.
 * forgetAdmission() is synchronous.
 */
#include "support/login/FakeHostLoginService.h"

#include "runtime/Asio.h"

namespace quillon::testing {

runtime::Awaitable<bool> FakeHostJoinRequest::awaitReply() {
    ++replyWaits;
    auto answer = reply;
    co_return co_await answer.wait();
}

runtime::Awaitable<void> FakeHostJoinRequest::sendAdd() {
    // The index is taken before the post, so call n (counting from zero) reads outcome n even when
    // calls overlap. With outcomes {null, err}, the first call succeeds, the second throws err,
    // and later calls succeed.
    const auto index = static_cast<std::size_t>(sendAdds++);
    // Like a network call: the answer comes on a later turn of the executor.
    auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
    if (index < sendAddOutcomes.size() && sendAddOutcomes[index]) std::rethrow_exception(sendAddOutcomes[index]);
}

runtime::Awaitable<HostLoginState> FakeHostLoginService::restore() {
    ++restores;
    // Each held call appends its own OneShot in call order and skips restoreError and `state`; it
    // returns whatever the test resumes it with.
    if (holdRestores) {
        runtime::OneShot<HostLoginState> pending;
        pendingRestores.push_back(pending);
        co_return co_await pending.wait();
    }
    auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
    if (restoreError) std::rethrow_exception(restoreError);
    co_return state;
}

// providers[i] and pendingRequests[i] belong to the same call.
runtime::Awaitable<std::shared_ptr<HostJoinRequest>> FakeHostLoginService::makeRequest(std::string provider) {
    providers.push_back(provider);
    runtime::OneShot<std::shared_ptr<HostJoinRequest>> pending;
    pendingRequests.push_back(pending);
    co_return co_await pending.wait();
}

runtime::Awaitable<void> FakeHostLoginService::signOut() {
    ++signOuts;
    auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
    // The state is set before the error check, so even a failing signOut leaves stateAfterSignOut.
    state = stateAfterSignOut;
    if (signOutError) std::rethrow_exception(signOutError);
}

void FakeHostLoginService::forgetAdmission() {
    ++forgets;
    if (forgetError) std::rethrow_exception(forgetError);
}

}  // namespace quillon::testing
