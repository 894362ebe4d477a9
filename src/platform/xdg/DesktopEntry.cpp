/*
 * Builds and reads the text of desktop entries. On the writing side, escapeValue handles plain
 * values and execArgument handles Exec arguments. On the reading side, value finds a key in the
 * "[Desktop Entry]" group, and execProgram undoes execArgument's three layers to recover the
 * program. Names or arguments with control characters and invalid schemes are refused with
 * std::invalid_argument instead of being written.
 */
#include "platform/xdg/DesktopEntry.h"

#include <stdexcept>

namespace quillon::platform {

namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Counts the C0 controls and DEL; a newline in a value would end the line and start a new key.
bool hasControl(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// Only the backslash needs escaping here because both callers refuse control characters in the
// name first.
std::string escapeValue(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else
            out.push_back(c);
    }
    return out;
}

// The string escapes every value of the file may carry.
std::string unescapeValue(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        switch (text[++i]) {
            case 's': out.push_back(' '); break;
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            // Any other escaped character is kept without its backslash, so a doubled backslash
            // yields one.
            default: out.push_back(text[i]); break;
        }
    }
    return out;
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
    // An empty argument is quoted so that it stays an argument. For example, a"b is quoted to
    // "a\"b" and then written as "a\\"b".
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
        // Each scheme becomes a list entry ending in ";"; with no schemes, MimeType is left empty.
        mime += "x-scheme-handler/" + scheme + ";";
    }
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + escapeValue(name) + "\n";
    // %u is added after escaping, so it stays a field code instead of being doubled to %%.
    text += "Exec=" + execArgument(executable) + " %u\n";
    text += "Terminal=false\n";
    text += "MimeType=" + mime + "\n";
    return text;
}

std::string DesktopEntry::autostart(std::string_view name, std::string_view executable) {
    if (hasControl(name)) throw std::invalid_argument("a desktop entry name must not hold control characters");
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + escapeValue(name) + "\n";
    text += "Exec=" + execArgument(executable) + "\n";
    text += "Terminal=false\n";
    return text;
}

std::optional<std::string> DesktopEntry::value(std::string_view file, std::string_view key) {
    bool inGroup = false;
    while (!file.empty()) {
        const auto end = file.find('\n');
        std::string_view line = file.substr(0, end);
        // The last line may lack a newline; then all that is left is consumed.
        file.remove_prefix(end == std::string_view::npos ? file.size() : end + 1);
        // Lines ending in CRLF are accepted too.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Any other group header ends the search area, so keys in later groups are never
            // matched.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view name = line.substr(0, equals);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (name != key) continue;
        std::string_view rest = line.substr(equals + 1);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        return std::string(rest);
    }
    return std::nullopt;
}

std::optional<std::string> DesktopEntry::execProgram(std::string_view execValue) {
    // The inverse of execArgument: the value's own escapes, then "%%", then the Exec quoting.
    const std::string value = unescapeValue(execValue);
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        text.push_back(value[i]);
        // Collapses "%%" to "%": for "%%u" the second "%" is skipped, which gives "%u".
        if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') ++i;
    }
    std::string program;
    if (!text.empty() && text.front() == '"') {
        std::size_t i = 1;
        for (; i < text.size() && text[i] != '"'; ++i) {
            // Inside quotes, a backslash makes the next character literal, so \" does not end the
            // program.
            if (text[i] == '\\' && i + 1 < text.size()) ++i;
            program.push_back(text[i]);
        }
        // Running out of text before the closing quote means the quoting is broken.
        if (i == text.size()) return std::nullopt;
    } else {
        // An unquoted program runs up to the first space or tab, so the " %u" that schemeHandler
        // writes is dropped.
        program = text.substr(0, text.find_first_of(" \t"));
    }
    if (program.empty()) return std::nullopt;
    return program;
}

}  // namespace quillon::platform
