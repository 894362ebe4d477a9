#pragma once

#include <exception>
#include <span>
#include <string>
#include <string_view>

namespace runtime {
class Bundle;
}

namespace quillon {

// Turns sign-in, pairing and registry failures into one account code, and a code into the
// sentence the user reads followed by the code: "<sentence> (<code>)". Stateless; safe from
// any thread.
struct HostLoginMessage {
    // One account code and the Japanese sentence that is its key in the "Localizable" table.
    // A sentence that names Google as a way to sign in has a variant that names Apple alone,
    // for a build that does not offer Google sign-in; empty when it names no way to sign in.
    struct Entry {
        std::string_view code;
        std::string_view text;
        std::string_view appleOnlyText = {};
    };

    // The sentence of every code without an entry (host codes and "internal" among them).
    static constexpr std::string_view fallbackText = "予期しないエラーが発生しました。";

    // Every account code with its sentence; several codes share one.
    static std::span<const Entry> table();

    // The package error's code, else the host failure's code, else "internal".
    static std::string code(const std::exception_ptr& error);
    static std::string code(const std::exception& error);

    // The translated sentence for `code` (exact, case-sensitive match), a space, and the code
    // in parentheses; the Apple-only variant when `googleSignIn` is false, as this build
    // then offers no Google sign-in. Never fails.
    static std::string text(std::string_view code, bool googleSignIn = true);
    static std::string text(const runtime::Bundle& bundle, std::string_view code, bool googleSignIn = true);
};

}  // namespace quillon
