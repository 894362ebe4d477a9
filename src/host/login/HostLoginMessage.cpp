/*
 * Maps errors to account codes and codes to the sentence the user reads. code() takes the
 * package's VellicorError code first, then a HostFailure code, else "internal". text() finds the
 * code in a fixed table, picks the Apple-only variant when Google sign-in is off, translates the
 * Japanese sentence through the bundle's HostL10n table, and appends " (code)".
 */
#include "host/login/HostLoginMessage.h"

#include <array>

#include "host/core/HostFailure.h"
#include "host/core/HostL10n.h"
#include "runtime/Bundle.h"
#include "vellicor/keys/VellicorError.h"

namespace quillon {

namespace {

// Sentences shared by several codes are named once, so each code in a group gets the identical
// lookup key.
constexpr std::string_view kSigninFailed = "サインインできませんでした。もう一度お試しください。";
constexpr std::string_view kKeyInvalid = "要求を確認できませんでした。もう一度お試しください。";
constexpr std::string_view kAddInvalid = "この追加を受け付けられませんでした。新しいQRを作ってください。";
constexpr std::string_view kNotParent = "最初に設定した親の端末でQRを読み取ってください。";

// The array size must equal the number of entries written here; adding an entry without raising it
// fails to compile. Only "other_account" carries an Apple-only variant.
constexpr std::array<HostLoginMessage::Entry, 24> kEntries{{
    {"signin_cancelled", "サインインが取り消されました。"},
    {"signin_failed", kSigninFailed},
    {"return_not_received", kSigninFailed},
    {"signin_unavailable", "サインインの準備中です"},
    {"other_account",
     "親の端末とこのMacで別のアカウントが使われています。同じAppleまたはGoogleアカウントでサインインしてください。",
     "親の端末とこのMacで別のアカウントが使われています。同じAppleアカウントでサインインしてください。"},
    {"unreachable_same_wifi", "親の端末とこのMacを同じプライベートネットワークにつないでください。"},
    {"local_network_denied",
     "ローカルネットワークへのアクセスが許可されていません。システム設定で許可してから、新しいQRを作ってください。"},
    {"request_expired", "QRの有効期限が切れました。新しいQRを作ってください。"},
    {"request_gone", "このQRはもう使えません。新しいQRを作ってください。"},
    {"request_invalid", "QRまたは親の端末の返信を確認できませんでした。新しいQRを作ってください。"},
    {"connection_closed", "親の端末との接続が途中で切れました。新しいQRを作ってください。"},
    {"device_refused", "親の端末の返信を受け付けられませんでした。同じアカウントか確かめ、新しいQRを作ってください。"},
    {"key_invalid", kKeyInvalid},
    {"key_replayed", kKeyInvalid},
    {"time_off", "このMacの日付と時刻がずれています。確認してください。"},
    {"not_signed_in", "このMacは親の端末のリストから外れています。新しいQRで追加し直してください。"},
    {"add_used", "この追加はすでに使われています。新しいQRを作ってください。"},
    {"add_invalid", kAddInvalid},
    {"add_not_yours", kAddInvalid},
    {"not_parent", kNotParent},
    {"signer_not_parent", kNotParent},
    {"add_missing", "親の端末がこのMacを追加できませんでした。新しいQRを作って、もう一度読み取ってください。"},
    {"keychain", "Keychainを利用できませんでした。"},
    {"network", "ネットワークに接続できませんでした。"},
}};

}  // namespace

std::span<const HostLoginMessage::Entry> HostLoginMessage::table() { return kEntries; }

// If an error were of both types, the package code wins because it is tested first.
std::string HostLoginMessage::code(const std::exception& error) {
    if (const auto* failure = dynamic_cast<const vellicor::VellicorError*>(&error)) return failure->code();
    if (const auto* failure = dynamic_cast<const HostFailure*>(&error)) return failure->code();
    // Standard-library and other exceptions land here; "internal" has no table entry, so text()
    // gives it fallbackText.
    return "internal";
}

// A null pointer, or a thrown value that is not a std::exception, yields "internal".
std::string HostLoginMessage::code(const std::exception_ptr& error) {
    if (!error) return "internal";
    try {
        // Rethrowing is the only way to inspect the type held by an exception_ptr.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return code(e);
    } catch (...) {
    }
    return "internal";
}

std::string HostLoginMessage::text(std::string_view code, bool googleSignIn) {
    // Uses the application's main bundle for translation.
    return text(runtime::Bundle::main(), code, googleSignIn);
}

std::string HostLoginMessage::text(const runtime::Bundle& bundle, std::string_view code, bool googleSignIn) {
    // An unknown code keeps the fallback sentence but still shows the code, e.g. text("internal")
    // gives the translated fallback followed by " (internal)".
    std::string_view sentence = fallbackText;
    for (const auto& entry : kEntries) {
        // Exact, case-sensitive comparison; the first matching entry wins.
        if (entry.code == code) {
            // For example, "other_account" with googleSignIn false gives the Apple-only sentence.
            // Entries without a variant use their text either way.
            sentence = !googleSignIn && !entry.appleOnlyText.empty() ? entry.appleOnlyText : entry.text;
            break;
        }
    }
    // The untranslated sentence is the lookup key in the localization table.
    std::string out = bundle.localizedString(sentence, HostL10n::kTable);
    out.append(" (");
    out.append(code);
    out.push_back(')');
    return out;
}

}  // namespace quillon
