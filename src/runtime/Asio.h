#pragma once

// One place that fixes how the project spells Asio: Boost.Asio under the short namespace
// `asio`, and `Awaitable<T>` for coroutines that may throw.
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

namespace asio = boost::asio;

namespace runtime {

template <class T = void>
using Awaitable = asio::awaitable<T>;

using Executor = asio::any_io_executor;

}  // namespace runtime
