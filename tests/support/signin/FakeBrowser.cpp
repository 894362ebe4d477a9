/*
 * Implements the fake browser and helpers that act as the account service's Apple return page.
 * open records each address. When the browser opens and has a play, open also starts that play on
 * a new thread, which join later collects. queryOf splits an address's query into its items.
 * AppleReturnPage reads the loopback path and port from the "state" item, form-encodes the fields
 * and sends them with RawClient over a fresh connection, returning whatever came back.
 */
#include "support/signin/FakeBrowser.h"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "runtime/Asio.h"

namespace signin_support {

// Joins the play threads first, because destroying a std::thread that is still joinable terminates
// the process.
FakeBrowser::~FakeBrowser() { join(); }

runtime::Awaitable<bool> FakeBrowser::open(std::string url) {
    std::lock_guard lock(mutex_);
    // Recorded even when the browser refuses to open, so tests can still see the attempt.
    opened_.push_back(url);
    // std::thread copies the play and the address, so each play runs with its own copy of url.
    if (opens_ && play_) plays_.emplace_back(play_, url);
    co_return opens_;
}

std::vector<std::string> FakeBrowser::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

void FakeBrowser::join() {
    std::vector<std::thread> plays;
    {
        std::lock_guard lock(mutex_);
        // The threads are taken out under the lock and joined outside it, so a play that calls
        // open or opened meanwhile can take the mutex instead of deadlocking.
        plays.swap(plays_);
    }
    for (auto& t : plays) t.join();
}

std::map<std::string, std::string> queryOf(std::string_view url) {
    std::map<std::string, std::string> out;
    auto parsed = boost::urls::parse_uri_reference(url);
    if (!parsed) return out;
    // Items are percent-decoded and '+' stays '+'. With duplicate names, emplace keeps the first,
    // so "?a=1&a=2" gives a=1. An item with no "=" maps to an empty value, and an address that
    // fails to parse gives an empty map.
    for (auto param : parsed->params(boost::urls::encoding_opts(false, false, false))) {
        out.emplace(std::string(param.key), param.has_value ? std::string(param.value) : std::string());
    }
    return out;
}

std::string AppleReturnPage::formEncode(const FieldList& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += "&";
        // Everything outside the unreserved set is percent-encoded, so {{"a b","x&y"}} becomes
        // "a%20b=x%26y".
        out += boost::urls::encode(name, boost::urls::unreserved_chars) + "=" +
               boost::urls::encode(value, boost::urls::unreserved_chars);
    }
    return out;
}

int AppleReturnPage::port(std::string_view authorizationUrl) {
    // at throws when the address has no "state". For a state of "callback.49152" the port is
    // 49152, and target gives "/callback".
    const auto state = queryOf(authorizationUrl).at("state");
    return std::stoi(state.substr(state.find('.') + 1));
}

std::string AppleReturnPage::target(std::string_view authorizationUrl) {
    const auto state = queryOf(authorizationUrl).at("state");
    return "/" + state.substr(0, state.find('.'));
}

namespace {

FieldList withState(std::string_view authorizationUrl, FieldList fields) {
    bool hasState = false;
    for (const auto& f : fields) hasState = hasState || f.first == "state";
    // A "state" the test supplied, right or wrong, is kept. Only a missing one is taken from the
    // address, and it is placed first.
    if (!hasState) fields.insert(fields.begin(), {"state", queryOf(authorizationUrl).at("state")});
    return fields;
}

}  // namespace

RawExchange AppleReturnPage::forwardGet(std::string_view authorizationUrl, FieldList fields) {
    const auto query = formEncode(withState(authorizationUrl, std::move(fields)));
    // Connection: close makes the server end the stream after answering, which is what readToEnd
    // waits for.
    const auto request =
        "GET " + target(authorizationUrl) + "?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    return RawClient::exchange(port(authorizationUrl), request);
}

RawExchange AppleReturnPage::forwardPost(std::string_view authorizationUrl, FieldList fields) {
    const auto body = formEncode(withState(authorizationUrl, std::move(fields)));
    const auto request = "POST " + target(authorizationUrl) +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                         "Content-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return RawClient::exchange(port(authorizationUrl), request);
}

}  // namespace signin_support
