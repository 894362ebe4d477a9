#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/signin/RawClient.h"
#include "vellicor/signin/SystemBrowser.h"

namespace signin_support {

// A browser that reads the address it is asked to open and plays what a user and the providers'
// pages would do, on a thread of its own (like a real browser, it does not run on the caller's
// executor). Every address opened is recorded.
class FakeBrowser final : public vellicor::SystemBrowser {
public:
    using Play = std::function<void(std::string url)>;

    explicit FakeBrowser(Play play = {}, bool opens = true) : play_(std::move(play)), opens_(opens) {}
    ~FakeBrowser() override;

    runtime::Awaitable<bool> open(std::string url) override;

    std::vector<std::string> opened() const;
    // Waits (bounded) until every play has finished.
    void join();

private:
    Play play_;
    bool opens_;
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::vector<std::thread> plays_;
};

using FieldList = std::vector<std::pair<std::string, std::string>>;

// The decoded query items of an address, first value of each name.
std::map<std::string, std::string> queryOf(std::string_view url);

// The account service's Apple return page: takes the "state" of the Apple authorisation address
// (path "." port of the loopback server) and forwards the fields, "state" first and unchanged,
// to the loopback server as a GET query or a form POST, like the page's script does.
struct AppleReturnPage {
    static std::string formEncode(const FieldList& fields);
    static int port(std::string_view authorizationUrl);
    static std::string target(std::string_view authorizationUrl);  // "/" + path
    static RawExchange forwardGet(std::string_view authorizationUrl, FieldList fields);
    static RawExchange forwardPost(std::string_view authorizationUrl, FieldList fields);
};

}  // namespace signin_support
