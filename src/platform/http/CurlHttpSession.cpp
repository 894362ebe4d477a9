/*
 * Runs one HTTP exchange with libcurl on a blocking pool thread and hands its result to a
 * coroutine. perform builds an easy handle from the request and drives it through its own multi
 * handle, so that a stop request can wake the wait. Callbacks gather headers and body into a
 * Transfer, and the outcome is turned into a response, Cancelled or HttpTransportError. send moves
 * the request into pool work and maps Asio's refusal to start an already cancelled operation onto
 * Cancelled.
 */
#include "platform/http/CurlHttpSession.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/Cancelled.h"

namespace quillon::platform {

using vellicor::HttpRequest;
using vellicor::HttpResponse;
using vellicor::HttpTransportError;

namespace {

// If curl_global_init fails, the thrown exception leaves the flag unset, so each later
// construction or perform tries again.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw HttpTransportError("libcurl init failed");
    });
}

struct EasyFree {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct MultiFree {
    void operator()(CURLM* p) const { curl_multi_cleanup(p); }
};
struct ListFree {
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};

// Header lines from libcurl end in "\r\n"; trimming strips that as well as spaces around names and
// values.
std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

// ASCII case-insensitive, so a caller's "content-type" counts as Content-Type.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Shared by the body, header and progress callbacks through their user pointer; it lives on
// perform's stack for the whole transfer.
struct Transfer {
    HttpResponse response;
    std::optional<std::size_t> maxBody;
    bool overLimit = false;
    std::stop_token stop;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The bound is checked before appending, so the body never exceeds it: with a bound of 10, 8
    // bytes held and a 3-byte chunk, 11 > 10 refuses the chunk.
    if (t->maxBody && t->response.body.size() + n > *t->maxBody) {
        t->overLimit = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    t->response.body.append(data, n);
    return n;
}

// Also receives the status line and the blank line ending the head; the blank line has no colon
// and is skipped, as is any line starting with a colon.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response head (after a 100 Continue, for example): only the last one counts.
        t->response.headers.clear();
        return n;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        t->response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
    return t->stop.stop_requested() ? 1 : 0;
}

template <class V>
void set(CURL* easy, CURLoption option, V value) {
    // Every option is checked, so a refused option fails the exchange instead of sending a
    // different request.
    if (curl_easy_setopt(easy, option, value) != CURLE_OK) {
        throw HttpTransportError("libcurl option refused");
    }
}

}  // namespace

CurlHttpSession::CurlHttpSession(runtime::BlockingPool& pool) : pool_(pool) { globalInit(); }

HttpResponse CurlHttpSession::perform(const HttpRequest& request, std::stop_token stop) {
    globalInit();
    // Checked before any handle is made, so an already stopped token costs no libcurl work.
    if (stop.stop_requested()) throw runtime::Cancelled();

    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
    if (!easy || !multi) throw HttpTransportError("libcurl handle");

    Transfer transfer;
    transfer.maxBody = request.maxBodyBytes;
    transfer.stop = stop;
    // libcurl writes failure detail here during the transfer, so the buffer must live until the
    // result is read.
    char errorText[CURL_ERROR_SIZE] = {};

    CURL* e = easy.get();
    set(e, CURLOPT_URL, request.url.c_str());
    set(e, CURLOPT_PROTOCOLS_STR, "http,https");
    set(e, CURLOPT_FOLLOWLOCATION, 0L);
    set(e, CURLOPT_NOSIGNAL, 1L);
    set(e, CURLOPT_ERRORBUFFER, errorText);
    // A zero or negative time-out becomes 1, since 0 would tell libcurl to wait without limit.
    const long timeoutMs = static_cast<long>(std::max<std::int64_t>(1, request.timeout.count()));
    set(e, CURLOPT_TIMEOUT_MS, timeoutMs);
    set(e, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    set(e, CURLOPT_WRITEFUNCTION, &onBody);
    set(e, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(e, CURLOPT_HEADERFUNCTION, &onHeader);
    set(e, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set(e, CURLOPT_NOPROGRESS, 0L);
    set(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
    set(e, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
    if (request.maxBodyBytes) {
        // Refuses a declared length over the bound before any of the body arrives.
        set(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.maxBodyBytes));
    }

    // Uppercased, so "post" and "POST" take the same branch.
    std::string method = request.method;
    std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    // POSTFIELDS makes libcurl send a POST with this body and does not copy it, so the request
    // must stay alive; CUSTOMREQUEST then swaps in another method word, such as PUT, keeping the
    // body.
    if (request.body) {
        set(e, CURLOPT_POSTFIELDS, request.body->data());
        set(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        if (method != "POST") set(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
        set(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        set(e, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        set(e, CURLOPT_POSTFIELDS, "");
        set(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    } else {
        set(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    // Until it is wrapped below, the list is freed by hand on every failure path.
    curl_slist* raw = nullptr;
    bool hasContentType = false;
    for (const auto& [name, value] : request.headers) {
        // A line break would split one field into two on the wire, and a colon in the name would
        // move where name and value part, so such a field fails the request.
        if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
            throw HttpTransportError("header field with a line break or colon in its name");
        }
        hasContentType = hasContentType || sameName(name, "Content-Type");
        // libcurl sends "Name;" as a field with an empty value, whereas "Name:" would remove the
        // field.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        auto* next = curl_slist_append(raw, line.c_str());
        if (!next) {
            curl_slist_free_all(raw);
            throw HttpTransportError("header list");
        }
        raw = next;
    }
    // No "Expect: 100-continue" round trip, and no form content type nobody asked for.
    for (const char* extra : {"Expect:", hasContentType ? nullptr : "Content-Type:"}) {
        // A name with a colon and no value tells libcurl to leave out its own header of that name.
        if (!extra) continue;
        auto* next = curl_slist_append(raw, extra);
        if (!next) {
            curl_slist_free_all(raw);
            throw HttpTransportError("header list");
        }
        raw = next;
    }
    std::unique_ptr<curl_slist, ListFree> headers(raw);
    set(e, CURLOPT_HTTPHEADER, headers.get());

    // The handle joins the multi only after every option is set.
    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) throw HttpTransportError("libcurl multi");
    // Declared after both handles, so it detaches the easy handle before either is cleaned up, on
    // normal return and on throw.
    struct Detach {
        CURLM* m;
        CURL* e;
        ~Detach() { curl_multi_remove_handle(m, e); }
    } detach{multi.get(), e};

    // A stop request wakes the poll below at once instead of waiting for the next progress call.
    CURLM* m = multi.get();
    // Runs at once if stop is already requested, and is removed when the scope ends, before the
    // multi handle declared earlier is freed.
    std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });

    CURLcode result = CURLE_OK;
    bool finished = false;
    // Each round advances the transfer, collects its completion message, checks the stop token,
    // then waits for activity or a wakeup.
    while (!finished) {
        int running = 0;
        const auto mc = curl_multi_perform(m, &running);
        if (mc != CURLM_OK) throw HttpTransportError(curl_multi_strerror(mc));
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
                result = msg->data.result;
                finished = true;
            }
        }
        if (finished) break;
        if (stop.stop_requested()) throw runtime::Cancelled();
        // Waits at most 1000 ms, so the loop comes round at least once a second even with no
        // activity.
        const auto pc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
        if (pc != CURLM_OK) throw HttpTransportError(curl_multi_strerror(pc));
    }

    // Stop is checked even after completion, so a transfer that finished as the stop came is
    // reported as Cancelled, not as a response.
    if (result == CURLE_ABORTED_BY_CALLBACK || stop.stop_requested()) throw runtime::Cancelled();
    // overLimit covers a body refused while arriving; CURLE_FILESIZE_EXCEEDED covers a declared
    // length over the bound.
    if (transfer.overLimit || result == CURLE_FILESIZE_EXCEEDED) {
        throw HttpTransportError("response body longer than allowed");
    }
    if (result != CURLE_OK) {
        std::string what = curl_easy_strerror(result);
        // The error buffer adds detail only when libcurl filled it.
        if (errorText[0]) what += std::string(": ") + errorText;
        throw HttpTransportError(what);
    }
    long status = 0;
    // The status of the last response head; with redirects off a 3xx comes back here.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = status;
    return std::move(transfer.response);
}

runtime::Awaitable<HttpResponse> CurlHttpSession::send(HttpRequest request) {
    // The request is moved into the work, so it outlives this call for as long as perform runs.
    auto work = [request = std::move(request)](std::stop_token stop) { return perform(request, stop); };
    try {
        auto exchange = runtime::runBlocking(std::move(work), &pool_);
        auto response = co_await std::move(exchange);
        co_return response;
    } catch (const boost::system::system_error& e) {
        // Asio refuses to start an operation in a coroutine that is already cancelled; the
        // contract names one cancellation error.
        if (e.code() != asio::error::operation_aborted) throw;
    }
    // Reached only after operation_aborted, since every other path returns or rethrows.
    throw runtime::Cancelled();
}

}  // namespace quillon::platform
