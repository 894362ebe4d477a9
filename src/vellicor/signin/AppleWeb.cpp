/*
 * Runs the browser-based Sign in with Apple. token starts a loopback return server, builds the
 * authorisation address with the server's state, spawns the wait before opening the browser, then
 * turns the forwarded fields into a token or an error. Every path, success or failure, completes
 * the server with no fields before returning or rethrowing. The helpers build the address, format
 * a log line with a UTC millisecond timestamp, and restrict logged error codes to lower-case
 * letters and underscores.
 */
#include "vellicor/signin/AppleWeb.h"

#include <ctime>

#include <spdlog/fmt/fmt.h>
#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "runtime/Task.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/signin/QueryText.h"

namespace vellicor {

namespace {

using Fields = LoopbackReturn::Fields;

// Holds the server for as long as the wait runs, whatever happens to the caller meanwhile.
runtime::Awaitable<std::optional<Fields>> waitOn(std::shared_ptr<LoopbackReturn> server,
                                                 std::chrono::nanoseconds timeout) {
    auto waiting = server->wait(timeout);
    co_return co_await std::move(waiting);
}

std::string isoTime(std::chrono::system_clock::time_point at) {
    // Flooring to milliseconds and then to seconds keeps the fraction within 0 to 999:
    // 12:00:05.1237 gives seconds 12:00:05 and fraction 123, printed as "05.123Z".
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(at);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(millis);
    const auto fraction = (millis - seconds).count();
    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm tm{};
    // gmtime_r gives UTC fields to match the Z suffix; tm_year counts from 1900 and tm_mon from 0,
    // hence the offsets added below.
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, fraction);
}

bool presentAndNotEmpty(const Fields& fields, const char* name) {
    auto it = fields.find(name);
    // A field sent with an empty value counts as absent, both in the names list and for the error
    // part of the line.
    return it != fields.end() && !it->second.empty();
}

}  // namespace

std::optional<std::string> AppleWeb::errorCode(std::string_view text) {
    // For example "user_cancelled_authorize" passes, while "Invalid-Request" fails on its capital
    // and its hyphen, as does any text of 65 bytes.
    if (text.empty() || text.size() > 64) return std::nullopt;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || c == '_')) return std::nullopt;
    }
    return std::string(text);
}

std::string AppleWeb::returnLine(const Fields& fields, std::chrono::system_clock::time_point at) {
    std::string names;
    // Only these three names are listed, in this fixed order whatever order the fields came in:
    // with state and error present the line ends "fields=state,error error=…", with none it ends
    // "fields=none".
    for (const char* name : {"id_token", "state", "error"}) {
        if (!presentAndNotEmpty(fields, name)) continue;
        if (!names.empty()) names += ",";
        names += name;
    }
    std::string line = "vellicor apple return " + isoTime(at) + " fields=" + (names.empty() ? "none" : names);
    if (presentAndNotEmpty(fields, "error")) {
        line += " error=" + errorCode(fields.at("error")).value_or("other");
    }
    return line;
}

std::string AppleWeb::authorizationAddress(std::string_view endpoint, const AppleWebRules& rules,
                                           std::string_view state, std::string_view nonce) {
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {"client_id", rules.servicesId()},
        {"redirect_uri", rules.returnURL()},
        {"response_type", "code id_token"},
        {"response_mode", "fragment"},
        {"state", state},
        {"nonce", nonce},
    };
    // Values are percent-encoded against the unreserved character set, so the space in "code
    // id_token" and any reserved characters in the state or nonce are escaped.
    const std::string address = std::string(endpoint) + "?" + queryText(pairs, boost::urls::unreserved_chars);
    // An address that still does not parse as a URI, for example because the endpoint text is not
    // one, ends as bad_request.
    if (!boost::urls::parse_uri(address)) throw VellicorError("bad_request");
    return address;
}

runtime::Awaitable<void> AppleWeb::openSystemBrowser(std::shared_ptr<SystemBrowser> browser, std::string url) {
    bool opened = false;
    // No browser at all and a browser that reports it did not open both end as signin_failed.
    if (browser) {
        auto opening = browser->open(std::move(url));
        opened = co_await std::move(opening);
    }
    if (!opened) throw VellicorError("signin_failed");
}

runtime::Awaitable<std::string> AppleWeb::token(AppleWebRules rules, std::string nonce, OpenBrowser openBrowser,
                                                std::chrono::nanoseconds timeout, Now now, Log log,
                                                runtime::Executor network, std::string authorizeEndpoint) {
    auto server = LoopbackReturn::make(std::move(network));
    // Each step's exception is held here and rethrown only after server->complete(std::nullopt)
    // has ended the server.
    std::exception_ptr error;
    try {
        co_await server->start();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        server->complete(std::nullopt);
        std::rethrow_exception(error);
    }

    std::string address;
    try {
        address = authorizationAddress(authorizeEndpoint, rules, server->state(), nonce);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        server->complete(std::nullopt);
        std::rethrow_exception(error);
    }

    // The wait runs as a task of its own, so its time-out counts from just before the browser opens.
    auto executor = co_await asio::this_coro::executor;
    // waitOn holds its own reference to the server, so the spawned task keeps it alive even if
    // this coroutine stops early.
    auto waiting = runtime::Task<std::optional<Fields>>::spawn(executor, waitOn(server, timeout));

    try {
        auto opening = openBrowser(address);
        co_await std::move(opening);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // When opening the browser fails, the spawned wait is cancelled and the server ended, and
        // the browser's error passes through unchanged.
        waiting.cancel();
        server->complete(std::nullopt);
        std::rethrow_exception(error);
    }

    // From here the caller's cancellation does not end the wait: it ends with the forwarded
    // result or the time-out.
    co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
    std::optional<Fields> fields;
    try {
        // A wait that ends with nothing gives an empty optional, which becomes return_not_received
        // below; an exception from the wait is rethrown only after the server is completed.
        fields = co_await waiting.value();
    } catch (...) {
        error = std::current_exception();
    }
    // Whatever the outcome, the listener and its connections do not outlive the call.
    server->complete(std::nullopt);
    if (error) std::rethrow_exception(error);
    if (!fields) throw VellicorError("return_not_received");

    // The line is logged before the fields are judged, so a return that ends in an error is logged
    // too; without now the system clock is used.
    if (log) log(returnLine(*fields, now ? now() : std::chrono::system_clock::now()));

    // An error field, even an empty one, wins over any token: "user_cancelled_authorize" means the
    // user cancelled, and anything else becomes signin_failed with the filtered code, or with none
    // when the text does not pass errorCode.
    if (auto it = fields->find("error"); it != fields->end()) {
        if (it->second == "user_cancelled_authorize") throw VellicorError("signin_cancelled");
        throw VellicorError("signin_failed", 0, std::nullopt, errorCode(it->second));
    }
    // An id_token with an empty value is treated like a missing one and falls through to
    // signin_failed.
    if (auto it = fields->find("id_token"); it != fields->end() && !it->second.empty()) co_return it->second;
    throw VellicorError("signin_failed");
}

}  // namespace vellicor
