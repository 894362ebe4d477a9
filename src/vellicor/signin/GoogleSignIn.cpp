/*
 * Runs Google's authorisation-code sign-in with PKCE and returns the ID token. idToken draws a
 * random verifier and state, builds the authorisation address from the verifier's challenge, and
 * opens it in WebAuthSession::run under the reversed-client-id scheme. It then takes the code out
 * of the callback once the state matches, and POSTs the code, the same verifier and the same
 * redirect address to the token endpoint. redirect() feeds both the authorisation address and the
 * exchange body, so for one client id the two redirect values are always identical. Every member
 * is a static function with no shared state.
 */
#include "vellicor/signin/GoogleSignIn.h"

#include <chrono>
#include <vector>

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <nlohmann/json.hpp>

#include "crypto/Sha256.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/signin/QueryText.h"

namespace vellicor {

namespace {

// idToken strips exactly this many characters from redirect() to get the custom scheme passed to
// the web session.
constexpr std::string_view kRedirectSuffix = ":/oauth2redirect";

// Query values of the authorisation address: what a URL-components encoder leaves alone in a
// query item (the query characters without "&", "=", "+" and "#").
constexpr boost::urls::grammar::lut_chars kQueryValueChars = boost::urls::unreserved_chars + ":/?@!$'()*,;";

// Token-request values keep only unreserved characters, so ":", "/", "&", "=", "+" and spaces are
// all escaped; "c.b.a:/oauth2redirect" becomes "c.b.a%3A%2Foauth2redirect".
std::string formValue(std::string_view value) { return boost::urls::encode(value, boost::urls::unreserved_chars); }

}  // namespace

std::string GoogleSignIn::redirect(std::string_view clientId) {
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    // The "<=" lets the last label, which runs to the end with no dot after it, be taken; start
    // then passes the size and the loop ends. "dot > start" drops empty labels, so "a..b.c" gives
    // "c.b.a:/oauth2redirect" and an empty id gives just ":/oauth2redirect".
    while (start <= clientId.size()) {
        auto dot = clientId.find('.', start);
        if (dot == std::string_view::npos) dot = clientId.size();
        if (dot > start) labels.push_back(clientId.substr(start, dot - start));
        start = dot + 1;
    }
    std::string out;
    for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
        if (!out.empty()) out.push_back('.');
        out.append(*it);
    }
    out.append(kRedirectSuffix);
    return out;
}

// The challenge goes out in the authorisation address; the verifier itself is sent only later, in
// the token exchange.
std::string GoogleSignIn::challenge(std::string_view verifier) {
    const auto digest = crypto::Sha256::digest(verifier);
    return Binding::b64u(digest);
}

std::string GoogleSignIn::code(std::string_view callback, std::string_view state) {
    // A callback with no query cannot carry a state or a code, so it fails at once.
    auto parsed = boost::urls::parse_uri_reference(callback);
    if (!parsed || !parsed->has_query()) throw VellicorError("signin_failed");
    // The outer optional records that the key was seen; the inner one records whether it had a
    // value, so a bare "state" item gives an empty inner value. Only the first item of each key is
    // kept; later duplicates are ignored.
    std::optional<std::optional<std::string>> firstState;
    std::optional<std::optional<std::string>> firstCode;
    // Percent escapes are decoded; a "+" stays a plus sign, as in any URL query item.
    for (auto param : parsed->params(boost::urls::encoding_opts(false, false, false))) {
        std::optional<std::string> value;
        if (param.has_value) value = std::string(param.value);
        if (param.key == "state" && !firstState) firstState = value;
        if (param.key == "code" && !firstCode) firstCode = value;
    }
    // A missing state, a state without a value and a different state all fail the same way, so a
    // callback from another sign-in never yields a code.
    if (!firstState || !*firstState || **firstState != state) throw VellicorError("signin_failed");
    if (!firstCode || !*firstCode) throw VellicorError("signin_failed");
    return **firstCode;
}

// redirect_uri is recomputed from the client id, so it matches the authorisation address byte for
// byte.
std::string GoogleSignIn::exchangeBody(std::string_view code, std::string_view clientId, std::string_view verifier) {
    std::string body;
    body += "grant_type=" + formValue("authorization_code");
    body += "&code=" + formValue(code);
    body += "&client_id=" + formValue(clientId);
    body += "&redirect_uri=" + formValue(redirect(clientId));
    body += "&code_verifier=" + formValue(verifier);
    return body;
}

runtime::Awaitable<std::string> GoogleSignIn::exchange(std::string code, std::string clientId, std::string verifier,
                                                       std::shared_ptr<HttpSession> session, std::string endpoint) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(endpoint);
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = exchangeBody(code, clientId, verifier);
    request.timeout = std::chrono::seconds(60);

    std::optional<HttpResponse> response;
    try {
        // Any exception from the transport leaves the response empty and ends as "signin_failed"
        // below.
        response = co_await session->send(std::move(request));
    } catch (...) {
        // The transport's own error is not passed on.
    }
    if (!response || response->status != 200) throw VellicorError("signin_failed");
    // Parsing with exceptions turned off: malformed JSON gives a discarded value instead of
    // throwing.
    auto json = nlohmann::json::parse(response->body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) throw VellicorError("signin_failed");
    auto it = json.find("id_token");
    if (it == json.end() || !it->is_string()) throw VellicorError("signin_failed");
    co_return it->get<std::string>();
}

std::string GoogleSignIn::authorizationAddress(std::string_view endpoint, std::string_view clientId,
                                               std::string_view challenge, std::string_view nonce,
                                               std::string_view state) {
    // The endpoint must parse as an absolute URI before anything is appended to it.
    auto base = boost::urls::parse_uri(endpoint);
    if (!base) throw VellicorError("bad_request");
    const std::string redirectUri = redirect(clientId);
    const std::pair<std::string_view, std::string_view> items[] = {
        {"client_id", clientId},
        {"redirect_uri", redirectUri},
        {"response_type", "code"},
        {"scope", "openid"},
        {"code_challenge", challenge},
        {"code_challenge_method", "S256"},
        {"nonce", nonce},
        {"state", state},
    };
    // An endpoint that already has a query gets the items joined with "&", and one without gets
    // "?".
    const std::string address =
        std::string(endpoint) + (base->has_query() ? "&" : "?") + queryText(items, kQueryValueChars);
    // The finished address is parsed again, so a result that is not a valid URI is refused instead
    // of being handed to the browser.
    if (!boost::urls::parse_uri(address)) throw VellicorError("bad_request");
    return address;
}

runtime::Awaitable<std::string> GoogleSignIn::idToken(std::string clientId, std::string nonce,
                                                      WebAuthSession::Environment web,
                                                      std::shared_ptr<HttpSession> session,
                                                      ProviderEndpoints endpoints) {
    // 32 random bytes give a 43-character base64url verifier, and the 16 state bytes give 22
    // characters.
    const auto verifier = Binding::b64u(randomBytes(32));
    const auto state = Binding::b64u(randomBytes(16));
    const auto address = authorizationAddress(endpoints.googleAuthorize, clientId, challenge(verifier), nonce, state);
    auto redirectAddress = redirect(clientId);
    // For "c.b.a:/oauth2redirect" this leaves the scheme "c.b.a".
    auto scheme = redirectAddress.substr(0, redirectAddress.size() - kRedirectSuffix.size());

    auto callback = co_await WebAuthSession::run(address, std::move(scheme), std::move(web));
    auto authorizationCode = code(callback, state);
    auto exchanged = exchange(std::move(authorizationCode), std::move(clientId), verifier, std::move(session),
                              std::move(endpoints.googleToken));
    co_return co_await std::move(exchanged);
}

}  // namespace vellicor
