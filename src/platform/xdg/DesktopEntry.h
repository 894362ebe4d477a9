#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::platform {

// The desktop entry (freedesktop Desktop Entry Specification) through which the application is
// registered as the handler of its own URL schemes (MIME types "x-scheme-handler/<scheme>"): the
// desktop starts the application with the callback address as its one argument (%u), and that
// second invocation hands the address to the running instance.
struct DesktopEntry {
    // The file's text. Throws std::invalid_argument for an executable path with control
    // characters or a scheme that is not a URL scheme.
    static std::string schemeHandler(std::string_view name, std::string_view executable,
                                     const std::vector<std::string>& schemes);

    // The file's text for an application the desktop starts at login (XDG autostart): the
    // program alone, no arguments. Throws std::invalid_argument as `schemeHandler`.
    static std::string autostart(std::string_view name, std::string_view executable);

    // The raw value of `key` in the file's "Desktop Entry" group, or none.
    static std::optional<std::string> value(std::string_view file, std::string_view key);

    // The program an Exec value starts (its first argument, unescaped and unquoted), or none
    // when the value is empty or its quoting is broken.
    static std::optional<std::string> execProgram(std::string_view execValue);

    // One Exec argument, quoted when it holds a reserved character and escaped for the file.
    static std::string execArgument(std::string_view argument);

    // ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
    static bool isScheme(std::string_view scheme);
};

}  // namespace quillon::platform
