#pragma once

#include <exception>
#include <memory>
#include <utility>

#include "runtime/Asio.h"
#include "runtime/SharedResult.h"

namespace runtime {

// A continuation resumed exactly once: the first `resume` or `fail` is delivered, later ones
// are ignored and return false. Copies share one state, so a copy can be handed to callbacks
// on other threads.
template <class T = void>
class OneShot {
public:
    using Stored = typename detail::SharedResult<T>::Stored;

    OneShot() : result_(detail::SharedResult<T>::create()) {}

    bool resume(Stored value = Stored{}) const { return result_->setValue(std::move(value)); }
    bool fail(std::exception_ptr error) const { return result_->setError(std::move(error)); }
    template <class E>
    bool fail(E error) const {
        return fail(std::make_exception_ptr(std::move(error)));
    }
    bool isResumed() const { return result_->isComplete(); }

    Awaitable<T> wait() const { return detail::SharedResult<T>::await(result_); }

private:
    std::shared_ptr<detail::SharedResult<T>> result_;
};

}  // namespace runtime
