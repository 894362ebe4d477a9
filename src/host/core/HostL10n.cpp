/*
 * Turns host failure codes into user text and expands localised format patterns. kCatalogue maps
 * each code to a group sentence. That sentence is both the key in the bundle's table and the text
 * shown when no translation exists, so several codes share one translation. error returns the
 * Japanese detail unchanged for Japanese users; for everyone else it returns a translated sentence
 * followed by the code in parentheses. format reads a pattern from the same table and fills
 * printf-style object and number conversions with arguments already written as strings.
 */
#include "host/core/HostL10n.h"

#include <array>
#include <charconv>

#include "runtime/Bundle.h"

namespace quillon {

namespace {

// The group sentences; each is the "Localizable" key and the text shown untranslated.
constexpr std::string_view kDeviceKey = "Macホストの接続鍵を利用できません。";
constexpr std::string_view kInputPermission = "Macホストの入力権限がありません。";
constexpr std::string_view kAudioPermission =
    "音声の使用を許可できませんでした。システム設定の「画面収録とシステムオーディオ録音」でこのアプリを確認してください。";
constexpr std::string_view kWindow = "選んだウィンドウを利用できません。Macで確認してください。";
constexpr std::string_view kVideo = "選んだウィンドウの映像を取得できません。";
constexpr std::string_view kApplicationAudio = "選んだアプリの音声を取得できません。";
constexpr std::string_view kTransport = "直接接続の通信部品を利用できません。";
constexpr std::string_view kPeerLost = "相手との直接接続が切れました。";
constexpr std::string_view kStaleView = "新しい映像を確認してから操作してください。";
constexpr std::string_view kBadRequest = "操作または接続情報が正しくありません。";
constexpr std::string_view kClock = "このMacの日付と時刻がずれています。確認してください。";
constexpr std::string_view kRemovedFromAccount =
    "このMacは親の端末のリストから外れました。QRを表示して追加し直してください。";
constexpr std::string_view kSystemConfirmation = "Macのシステム確認は遠隔操作できません。Macで確認してください。";

// groupSentence scans this list in order and takes the first match; in error, a code that is not
// listed falls back to defaultSentence.
constexpr std::array<HostL10n::CatalogueEntry, 58> kCatalogue = {{
    {"KEYCHAIN_READ_FAILED", kDeviceKey},
    {"KEYCHAIN_WRITE_FAILED", kDeviceKey},
    {"KEYCHAIN_DELETE_FAILED", kDeviceKey},
    {"RANDOM_FAILED", kDeviceKey},
    {"ACCESSIBILITY_REQUIRED", kInputPermission},
    {"INPUT_DENIED", kInputPermission},
    {"AUDIO_PERMISSION_REQUIRED", kAudioPermission},
    {"WINDOW_NOT_FOUND", kWindow},
    {"WINDOW_UNAVAILABLE", kWindow},
    {"WINDOW_MINIMIZED", kWindow},
    {"WINDOW_AMBIGUOUS", kWindow},
    {"WINDOW_OBSCURED", kWindow},
    {"FOREGROUND_DENIED", kWindow},
    {"WINDOW_CLOSED", kWindow},
    {"WINDOW_LIST_FAILED", kWindow},
    {"VIDEO_ENCODE_FAILED", kVideo},
    {"VIDEO_ENCODER_UNAVAILABLE", kVideo},
    {"CAPTURE_FAILED", kVideo},
    {"CAPTURE_STOPPED", kVideo},
    {"CAPTURE_STOP_FAILED", kVideo},
    {"AUDIO_PROCESS_LIST_FAILED", kApplicationAudio},
    {"AUDIO_TAP_FAILED", kApplicationAudio},
    {"AUDIO_DEVICE_FAILED", kApplicationAudio},
    {"AUDIO_FORMAT_UNSUPPORTED", kApplicationAudio},
    {"AUDIO_FRAME_INVALID", kApplicationAudio},
    {"AUDIO_SEND_FAILED", kApplicationAudio},
    {"AUDIO_STOP_FAILED", kApplicationAudio},
    {"OPUS_MISSING", kApplicationAudio},
    {"OPUS_CREATE_FAILED", kApplicationAudio},
    {"OPUS_ENCODE_FAILED", kApplicationAudio},
    {"TRANSPORT_MISSING", kTransport},
    {"TRANSPORT_PIPE_FAILED", kTransport},
    {"TRANSPORT_STOP_FAILED", kTransport},
    {"TRANSPORT_WRITE_FAILED", kTransport},
    {"TRANSPORT_RESPONSE_INVALID", kTransport},
    {"TRANSPORT_FRAME_TOO_LARGE", kTransport},
    {"TRANSPORT_FAILED", kTransport},
    {"RTP_SOCKET_FAILED", kTransport},
    {"RTP_SEND_FAILED", kTransport},
    {"PEER_DISCONNECTED", kPeerLost},
    {"PEER_LEFT", kPeerLost},
    {"RTCP_READ_FAILED", kPeerLost},
    {"INPUT_UNAVAILABLE", kStaleView},
    {"SURFACE_CHANGED", kStaleView},
    {"OPERATION_CANCELLED", kStaleView},
    {"INVALID_CONNECTION", kBadRequest},
    {"INVALID_CONTROL", kBadRequest},
    {"INVALID_MESSAGE", kBadRequest},
    {"INVALID_PORT", kBadRequest},
    {"INVALID_QUALITY", kBadRequest},
    {"INVALID_INPUT", kBadRequest},
    {"INVALID_SCROLL", kBadRequest},
    {"UNSUPPORTED_INPUT", kBadRequest},
    {"UNSUPPORTED_BUTTON", kBadRequest},
    {"UNSUPPORTED_KEY", kBadRequest},
    {"TIME_OFF", kClock},
    {"NOT_SIGNED_IN", kRemovedFromAccount},
    {"UNSUPPORTED_CONFIRMATION", kSystemConfirmation},
}};

constexpr std::string_view kSuffixOpen = " (";
constexpr std::string_view kSuffixClose = ")";

// The length of the conversion at `at` that takes the next argument: "@" for a text, and
// "d", "ld" or "lld" for a number, which the caller has already written as text. 0 for
// anything else.
std::size_t objectSpecifier(std::string_view pattern, std::size_t at) {
    // None of these is a prefix of another, so at most one of them matches at `at`.
    for (std::string_view specifier : {"@", "d", "ld", "lld"}) {
        if (pattern.substr(at, specifier.size()) == specifier) return specifier.size();
    }
    return 0;
}

std::string lookup(const runtime::Bundle& bundle, std::string_view text) {
    return bundle.localizedString(text, HostL10n::kTable);
}

// Appends " (CODE)"; for example, the translated sentence for TIME_OFF ends in " (TIME_OFF)".
std::string withCode(std::string sentence, std::string_view code) {
    sentence.reserve(sentence.size() + kSuffixOpen.size() + code.size() + kSuffixClose.size());
    sentence.append(kSuffixOpen).append(code).append(kSuffixClose);
    return sentence;
}

}  // namespace

const std::string HostL10n::kSpecialDetail = "このアプリへ入力先の公開を依頼しました。数秒後にもう一度送ってください。";
const std::string HostL10n::defaultSentence = "Macホストでエラーが発生しました。";

std::span<const HostL10n::CatalogueEntry> HostL10n::catalogue() { return kCatalogue; }

std::optional<std::string_view> HostL10n::groupSentence(std::string_view code) {
    for (const auto& entry : kCatalogue) {
        if (entry.code == code) return entry.sentence;
    }
    return std::nullopt;
}

// HostFailure's constructor calls this afresh for each failure.
bool HostL10n::japanese() { return japanese(runtime::Bundle::main()); }

bool HostL10n::japanese(const runtime::Bundle& bundle) {
    std::string language;
    // The first preferred localization decides. With none, the first preferred language decides,
    // and with neither, Japanese is assumed. Both "ja" and "ja-JP" count as Japanese.
    if (auto localizations = bundle.preferredLocalizations(); !localizations.empty()) {
        language = std::move(localizations.front());
    } else if (auto languages = bundle.preferredLanguages(); !languages.empty()) {
        language = std::move(languages.front());
    } else {
        language = "ja";
    }
    return language.starts_with("ja");
}

std::string HostL10n::error(std::string_view code, std::string_view japaneseDetail, bool japanese,
                            const runtime::Bundle& bundle) {
    // Japanese users get the detail exactly as it was raised, with no code suffix.
    if (japanese) return std::string(japaneseDetail);
    // The special detail is translated using its own text as the key, instead of the code's group
    // sentence.
    if (japaneseDetail == kSpecialDetail) return withCode(lookup(bundle, japaneseDetail), code);
    if (auto sentence = groupSentence(code)) return withCode(lookup(bundle, *sentence), code);
    // Codes that are not listed get the default sentence, still tagged with their code.
    return withCode(lookup(bundle, defaultSentence), code);
}

std::string HostL10n::format(std::string_view key, const std::vector<std::string>& arguments) {
    return format(runtime::Bundle::main(), key, arguments);
}

std::string HostL10n::format(const runtime::Bundle& bundle, std::string_view key,
                             const std::vector<std::string>& arguments) {
    const std::string pattern = lookup(bundle, key);
    std::string out;
    out.reserve(pattern.size());
    std::size_t next = 0;  // the argument that the next plain "%@" takes
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        // A '%' that is the last character has nothing after it, so it is copied as it is.
        if (c != '%' || i + 1 == pattern.size()) {
            out.push_back(c);
            ++i;
            continue;
        }
        // "%%" writes a single '%'.
        if (pattern[i + 1] == '%') {
            out.push_back('%');
            i += 2;
            continue;
        }
        // Sequential form: with arguments ["A"], "%@ %@" gives "A %@", because a conversion with
        // no argument left is copied literally.
        if (const std::size_t length = objectSpecifier(pattern, i + 1)) {
            if (next < arguments.size()) {
                out.append(arguments[next++]);
            } else {
                out.append(pattern, i, length + 1);
            }
            i += length + 1;
            continue;
        }
        // Positional form "%N$@" (or "%N$d").
        std::size_t position = 0;
        const char* first = pattern.data() + i + 1;
        const char* last = pattern.data() + pattern.size();
        // from_chars reads the digits of N. With no digits it returns end == first, and an N too
        // large for size_t sets ec; both cases fall through to the literal copy below.
        auto [end, ec] = std::from_chars(first, last, position);
        const std::size_t afterDollar = static_cast<std::size_t>(end + 1 - pattern.data());
        std::size_t specifier = 0;
        // This needs at least one digit, a '$' right after the digits, and a character after the
        // '$'. For "%12$@", end points at the '$', afterDollar is i + 4, and length works out to
        // 5.
        if (ec == std::errc() && end != first && end + 1 < last && end[0] == '$') {
            specifier = objectSpecifier(pattern, afterDollar);
        }
        if (specifier != 0 && position >= 1) {
            const std::size_t length = afterDollar + specifier - i;
            // Positional conversions do not move `next`: with ["x", "y"], "%2$@ %@" gives "y x".
            if (position <= arguments.size()) {
                out.append(arguments[position - 1]);
            } else {
                out.append(pattern, i, length);
            }
            i += length;
            continue;
        }
        // Anything else, such as "%s" or "%0$@", keeps its '%', and the characters after it are
        // copied as plain text on the following passes.
        out.push_back(c);
        ++i;
    }
    return out;
}

}  // namespace quillon
