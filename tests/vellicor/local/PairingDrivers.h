#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <variant>

#include "runtime/Asio.h"
#include "runtime/Cancelled.h"
#include "support/common/Await.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/local/TextFixtures.h"

namespace vellicor::testing {

using testsupport::await;
using testsupport::pollReady;

// For a fixture's tear-down, after it has closed what it opened: runs the test's context until
// every coroutine started on it has ended, then lets the pairing thread (`pairing`, one thread)
// finish the step it is in, so that nothing the pairing side does afterwards can still reach the
// context (or the fixture) that is about to go. False when either did not happen within `bound`.
inline bool settle(asio::io_context& ctx, runtime::Executor pairing,
                   std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    if (ctx.stopped()) ctx.restart();
    // No work guard: the run ends as soon as no coroutine is left waiting on the context.
    ctx.run_until(deadline);
    const bool idle = ctx.stopped();
    // The pairing context has one thread: once this runs, whatever it was doing when the last
    // coroutine here ended (handing over a result, say) has returned.
    auto passed = std::make_shared<std::promise<void>>();
    auto reached = passed->get_future();
    asio::post(pairing, [passed] { passed->set_value(); });
    const bool drained = reached.wait_until(deadline) == std::future_status::ready;
    return idle && drained;
}

// Runs `work` and gives the code of the failure it threw ("" when it did not throw).
template <class T>
std::string codeOf(asio::io_context& ctx, runtime::Awaitable<T> work) {
    try {
        await(ctx, std::move(work));
    } catch (...) {
        return errorCode(std::current_exception());
    }
    return "";
}

}  // namespace vellicor::testing
