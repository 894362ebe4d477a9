#pragma once

// The project's names for Asio's coroutine and executor types, without Asio itself. Headers
// that only declare coroutines include this one; the sources that define or run them include
// "runtime/Asio.h". Including Asio costs every translation unit about a second of code
// generation (its error categories are instantiated wherever it is seen), so interfaces stay
// light.

namespace boost::asio {
class any_io_executor;
template <typename T, typename Executor>
class awaitable;
}  // namespace boost::asio

namespace asio = boost::asio;

namespace runtime {

template <class T = void>
using Awaitable = asio::awaitable<T, asio::any_io_executor>;

using Executor = asio::any_io_executor;

}  // namespace runtime
