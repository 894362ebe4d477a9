/*
 * Sends signed JSON POSTs and builds signed header values for requests sent elsewhere. send loops
 * at most twice: each attempt calls sign() for a fresh header, awaits the session and maps the
 * answer to a body or a VellicorError. Only a first-attempt 401 "time_off" carrying a "now" that
 * correct accepts loops again. routeUrl and requestTarget use Boost.URL to join a base with a
 * route and to cut out the path and query. headerFor signs that path and query together with the
 * app id, key text, method, body, audience, clock time and a nonce.
 */
#include "vellicor/keys/SignedPost.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <optional>

#include "vellicor/keys/ErrorBody.h"
#include "vellicor/keys/KeyholeClient.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"

namespace vellicor {

runtime::Awaitable<SignedPost::Answer> SignedPost::send(std::shared_ptr<HttpSession> session, std::string url,
                                                        std::string body, Sign sign, Correct correct) {
    // Limits the time_off correction to one retry; a second time_off answer ends the call.
    bool firstAttempt = true;
    for (;;) {
        HttpRequest request;
        request.method = "POST";
        request.url = url;
        // sign() runs on every pass, so the retry's header carries the time that correct just
        // adjusted.
        request.headers = {{"Content-Type", "application/json"}, {"Vellicor-Key", sign()}};
        request.body = body;
        request.timeout = std::chrono::seconds(60);

        std::optional<HttpResponse> response;
        try {
            // Every exception from the transport, cancellation included, is swallowed here and
            // becomes "network" below.
            auto sending = session->send(std::move(request));
            response = co_await std::move(sending);
        } catch (...) {
            // No answer, for whatever reason (a cancelled call included): the cause is dropped.
        }
        if (!response) throw VellicorError("network");
        const long status = response->status;
        // Example: status 0 is thrown as "bad_response" with no status attached.
        if (status < 100 || status > 599) throw VellicorError("bad_response");

        // Every other status in range, 1xx and 3xx included, falls through to the error-body
        // handling.
        if (status >= 200 && status <= 299) {
            Answer answer;
            answer.status = status;
            try {
                answer.body = nlohmann::json::parse(response->body);
            } catch (const std::exception&) {
                throw VellicorError("bad_response", status);
            }
            co_return answer;
        }

        const auto error = ErrorBody::read(response->body);
        // When correct returns false, control falls through and throws "time_off" with 401.
        if (firstAttempt && status == 401 && error && error->error == "time_off" && error->now &&
            correct(*error->now)) {
            firstAttempt = false;
            continue;
        }
        throw VellicorError(error ? error->error : "internal", status);
    }
}

std::string SignedPost::routeUrl(const std::string& base, std::string_view route) {
    auto parsed = boost::urls::parse_uri(base);
    if (!parsed) throw VellicorError("bad_request");
    boost::urls::url url(*parsed);
    std::string path(url.encoded_path());
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(route);
    url.set_encoded_path(path);
    return std::string(url.buffer());
}

std::optional<std::string> SignedPost::requestTarget(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return std::nullopt;
    std::string target(parsed->encoded_path());
    if (target.empty()) target = "/";
    if (parsed->has_query()) target.append("?").append(parsed->encoded_query());
    return target;
}

std::optional<std::string> SignedPost::headerFor(std::string_view appId, std::string_view audience,
                                                 const crypto::P256PrivateKey& key, std::string_view method,
                                                 std::string_view url, std::string_view body, ServerClock& clock) {
    try {
        const auto origin = homeAudience(url);
        // The origin homeAudience derives from the URL must equal `audience` exactly, or nothing
        // is signed.
        if (!origin || *origin != audience) return std::nullopt;
        const auto target = requestTarget(url);
        if (!target) return std::nullopt;
        const auto time = clock.now();
        if (!time) return std::nullopt;
        const auto keyText = Keyholes::publicKeyText(key.publicKey());
        const auto nonce = Keyholes::newNonce();
        // Each byte is upper-cased through unsigned char, which keeps std::toupper defined for
        // bytes above 127.
        std::string upper(method);
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        const auto text = Keyholes::requestText(appId, keyText, upper, *target, body, audience, *time, nonce);
        return Keyholes::headerValue(keyText, *time, nonce, Keyholes::sign(text, key));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vellicor
