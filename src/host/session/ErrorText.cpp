/*
 * Turns a stored exception into user or log text by rethrowing it and catching by kind, with
 * HostFailure checked before std::exception.
 */
#include "host/session/ErrorText.h"

#include "host/core/HostFailure.h"

namespace quillon {

std::string ErrorText::describe(const std::exception_ptr& error) {
    // A null pointer gives empty text, not "unknown error".
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const HostFailure& failure) {
        return failure.message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    // Reached only for exceptions that are neither HostFailure nor std::exception.
    return "unknown error";
}

std::string ErrorText::diagnostic(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const HostFailure& failure) {
        return failure.code() + ": " + failure.diagnosticDetail();
    } catch (...) {
    }
    // For other errors both texts are the same.
    return describe(error);
}

}  // namespace quillon
