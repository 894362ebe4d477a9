#pragma once

#include <exception>
#include <string>

namespace quillon {

// The texts the session controller shows and logs for an error: its localized description
// (a host failure's user message, otherwise what the error says of itself), and its
// diagnostic text (a host failure's code, ": " and its Japanese detail, otherwise the
// description).
struct ErrorText {
    static std::string describe(const std::exception_ptr& error);
    static std::string diagnostic(const std::exception_ptr& error);
};

}  // namespace quillon
