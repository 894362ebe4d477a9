#pragma once

// One place that fixes how the project spells Asio: Boost.Asio under the short namespace
// `asio`, and `Awaitable<T>` for coroutines that may throw (see runtime/Awaitable.h).
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "runtime/Awaitable.h"
