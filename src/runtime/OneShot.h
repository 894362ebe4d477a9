#pragma once

#include <exception>
#include <memory>
#include <utility>
#include <variant>

#include "runtime/Asio.h"
#include "runtime/SharedResult.h"

namespace runtime {

// A continuation resumed exactly once: the first `resume` or `fail` is delivered, later ones
// are ignored and return false. Copies share one state, so a copy can be handed to callbacks
// on other threads.
template <class T = void>
class OneShot {
public:
    using Stored = typename SharedResult<T>::Stored;

    OneShot() : result_(SharedResult<T>::create()) {}

    bool resume(Stored value = Stored{}) const { return result_->setValue(std::move(value)); }
    bool fail(std::exception_ptr error) const { return result_->setError(std::move(error)); }
    template <class E>
    bool fail(E error) const {
        return fail(std::make_exception_ptr(std::move(error)));
    }
    // Resumes with the value or fails with the error that `result` holds.
    template <class E>
    bool complete(std::variant<Stored, E> result) const {
        if (auto* value = std::get_if<Stored>(&result)) return resume(std::move(*value));
        return fail(std::get<E>(std::move(result)));
    }
    bool isResumed() const { return result_->isComplete(); }

    Awaitable<T> wait() const { return SharedResult<T>::await(result_); }

private:
    std::shared_ptr<SharedResult<T>> result_;
};

}  // namespace runtime
