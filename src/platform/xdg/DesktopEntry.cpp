#include "platform/xdg/DesktopEntry.h"

#include <stdexcept>

namespace quillon::platform {

namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool hasControl(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

}  // namespace

bool DesktopEntry::isScheme(std::string_view scheme) {
    if (scheme.empty() || !isAlpha(scheme.front())) return false;
    for (char c : scheme) {
        if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) return false;
    }
    return true;
}

std::string DesktopEntry::execArgument(std::string_view argument) {
    if (hasControl(argument)) throw std::invalid_argument("an Exec argument must not hold control characters");
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    const bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
    // First the Exec quoting rules, then "%" doubled (field codes), then the backslash escaping
    // that every string value of the file gets.
    std::string quoted;
    if (quote) quoted.push_back('"');
    for (char c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted.push_back('\\');
        quoted.push_back(c);
    }
    if (quote) quoted.push_back('"');
    std::string out;
    for (char c : quoted) {
        if (c == '%') {
            out += "%%";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string DesktopEntry::schemeHandler(std::string_view name, std::string_view executable,
                                        const std::vector<std::string>& schemes) {
    if (hasControl(name)) throw std::invalid_argument("a desktop entry name must not hold control characters");
    std::string mime;
    for (const auto& scheme : schemes) {
        if (!isScheme(scheme)) throw std::invalid_argument("not a URL scheme: " + scheme);
        mime += "x-scheme-handler/" + scheme + ";";
    }
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    std::string escapedName;
    for (char c : name) {
        if (c == '\\')
            escapedName += "\\\\";
        else
            escapedName.push_back(c);
    }
    text += "Name=" + escapedName + "\n";
    text += "Exec=" + execArgument(executable) + " %u\n";
    text += "Terminal=false\n";
    text += "MimeType=" + mime + "\n";
    return text;
}

}  // namespace quillon::platform
