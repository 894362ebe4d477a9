#pragma once

#include <functional>
#include <string>

#include "runtime/Awaitable.h"
#include "runtime/OneShot.h"

namespace vellicor {

// Runs the steps of one sign-in on `main`, the only executor that touches the sign-in's objects,
// and hands back what they return. A calling task that is cancelled before the call starts
// nothing; one cancelled on the way stops waiting at once with "signin_cancelled" while the
// steps, which hold their session, close it down on `main`.
runtime::Awaitable<std::string> runSignIn(runtime::Executor main, runtime::Awaitable<std::string> steps);

// The last step of a sign-in's steps: waits for its one result. A wait that is cancelled calls
// `cancelled` (which closes what is open and finishes the session) and ends in
// "signin_cancelled"; any other failure is passed on.
runtime::Awaitable<std::string> awaitSignIn(runtime::OneShot<std::string> result, std::function<void()> cancelled);

}  // namespace vellicor
