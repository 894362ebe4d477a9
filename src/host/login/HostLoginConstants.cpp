/*
 * Turns build settings and the run's environment into the account service's addresses. The static
 * strings are built once on first use, `base` prefers the environment's value, and
 * `registryOrigin` and `signal` append path segments to a base through `appended`, which parses it
 * with Boost.URL. `audiences` lists the fixed and configured identifiers in a fixed order.
 */
#include "host/login/HostLoginConstants.h"

#include <initializer_list>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "vellicor/keys/VellicorError.h"

// The build settings, given to this file only (see login.cmake).
#ifndef QUILLON_ACCOUNT_HOST
#error "QUILLON_ACCOUNT_HOST is a build setting"
#endif

namespace quillon {

const std::string& HostLoginConstants::defaultBase() {
    // A function-local static, so it is initialised once, and that initialisation is thread-safe.
    static const std::string base = std::string("https://") + QUILLON_ACCOUNT_HOST + "/quillon";
    return base;
}

const std::string& HostLoginConstants::appleReturnURL() {
    static const std::string url = std::string("https://") + QUILLON_WEB_HOST + "/apple-return";
    return url;
}

const HostLoginConstants::GoogleClients& HostLoginConstants::googleClients() {
    static const GoogleClients clients{QUILLON_GOOGLE_CLIENT_ID,
                                       {QUILLON_GOOGLE_FURTHER_CLIENT_ID_1, QUILLON_GOOGLE_FURTHER_CLIENT_ID_2,
                                        QUILLON_GOOGLE_FURTHER_CLIENT_ID_3}};
    return clients;
}

std::string HostLoginConstants::base(const EnvironmentLookup& getenv) {
    // The lookup is injected so callers can supply an environment; a null or empty value falls
    // back to the default.
    const char* configured = getenv(baseEnvironment);
    if (configured != nullptr && *configured != '\0') return configured;
    return defaultBase();
}

std::vector<std::string> HostLoginConstants::audiences(std::string_view servicesId) {
    return audiences(servicesId, googleClients());
}

std::vector<std::string> HostLoginConstants::audiences(std::string_view servicesId, const GoogleClients& google) {
    // The array's order is the result's order; an empty entry, such as an unset client id, is
    // dropped.
    const std::array<std::string_view, 7> all{
        "dev.brenvik.quillon", "dev.brenvik.quillon.mac-host", google.further[0], servicesId, google.host,
        google.further[1],     google.further[2],
    };
    std::vector<std::string> out;
    for (auto audience : all) {
        if (!audience.empty()) out.emplace_back(audience);
    }
    return out;
}

namespace {

boost::urls::url appended(std::string_view base, std::initializer_list<std::string_view> components) {
    // parse_uri_reference also accepts relative references, so only an unparseable string throws.
    auto parsed = boost::urls::parse_uri_reference(base);
    if (!parsed) throw vellicor::VellicorError("bad_request");
    boost::urls::url url(*parsed);
    // The segments view edits `url` in place.
    auto segments = url.segments();
    // Appending a component to ".../quillon/" gives ".../quillon/v1", not an empty segment.
    if (!segments.empty() && segments.back().empty()) segments.pop_back();
    // A relative path would run into the authority when appended to.
    if (url.has_authority() && !url.is_path_absolute()) url.set_path_absolute(true);
    for (auto component : components) segments.push_back(component);
    return url;
}

}  // namespace

std::string HostLoginConstants::registryOrigin(std::string_view base) {
    return std::string(appended(base, {"v1"}).buffer());
}

HostLoginConstants::Signal HostLoginConstants::signal(std::string_view base) {
    const auto signedURL = appended(base, {"v1", "signal"});

    boost::urls::url server(signedURL);
    // Only "http" maps to "ws"; "https", any other scheme, or none gives "wss".
    server.set_scheme(signedURL.has_scheme() && signedURL.scheme() == "http" ? "ws" : "wss");
    // The signed address keeps the base's own scheme.
    return Signal{std::string(server.buffer()), std::string(signedURL.buffer())};
}

}  // namespace quillon
