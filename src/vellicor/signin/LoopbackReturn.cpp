#include "vellicor/signin/LoopbackReturn.h"

#include <fcntl.h>

#include <array>
#include <charconv>
#include <vector>

#include "runtime/Text.h"
#include "runtime/Timeout.h"
#include "vellicor/keys/Binding.h"
#include "vellicor/keys/Keyholes.h"
#include "vellicor/keys/VellicorError.h"
#include "vellicor/signin/detail/Utf8.h"

namespace vellicor {

// The request head is parsed by hand: the rules for the request line, the two headers read and
// the form text are pinned more exactly (and more narrowly) than a general HTTP parser offers.

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSeparator = "\r\n\r\n";
constexpr std::string_view kAccepted = "The sign-in ended. Return to the app.";
constexpr std::size_t kMaxDrain = 65536;

// Sets FD_CLOEXEC so that processes started with exec do not inherit the listener or its
// connections; a negative descriptor or a failed F_GETFD leaves the descriptor unchanged.
void closeOnExec(int fd) {
    if (fd < 0) return;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// The result always has at least one piece: "" gives one empty piece and "a&&b" on "&" gives "a",
// "" and "b". readHead relies on this when it takes lines.front().
std::vector<std::string_view> splitAll(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

// ASCII lower-casing is enough: no other character lower-cases into the two header names or
// the form content type compared below.
std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "+" is a space; then percent escapes are decoded. A malformed escape, or bytes that are not
// UTF-8 after decoding, leave the text with only the plus signs replaced.
std::string decodeFormPart(std::string_view part) {
    // Plus signs are replaced before decoding, so "+" becomes a space while "%2B" becomes a
    // literal "+".
    std::string plus(part);
    for (auto& c : plus) {
        if (c == '+') c = ' ';
    }
    std::string decoded;
    decoded.reserve(plus.size());
    for (std::size_t i = 0; i < plus.size(); ++i) {
        if (plus[i] != '%') {
            decoded.push_back(plus[i]);
            continue;
        }
        // Fewer than two characters after "%" is malformed; for "ab%4" (size 4), i is 2 and 2 + 2
        // >= 4, so the text is returned undecoded.
        if (i + 2 >= plus.size()) return plus;
        const int hi = hexValue(plus[i + 1]);
        const int lo = hexValue(plus[i + 2]);
        if (hi < 0 || lo < 0) return plus;
        decoded.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // For example, "%FF" decodes to a lone byte that is not UTF-8, so the undecoded text "%FF" is
    // kept.
    if (!runtime::text::isValidUtf8(decoded)) return plus;
    return decoded;
}

// A content length made only of ASCII digits that fits an integer.
std::optional<std::uint64_t> digitsValue(std::string_view text) {
    // Signs, spaces and an empty text are refused; leading zeros are accepted, so "007" is 7. An
    // overflow reported by from_chars and any value above INT64_MAX are also refused.
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return value;
}

// Only the first non-empty piece before a ";" is compared, so parameters such as "; charset=utf-8"
// are ignored and a leading ";" is skipped.
bool isFormContentType(std::string_view contentType) {
    for (auto piece : splitAll(contentType, ";")) {
        if (piece.empty()) continue;
        return lowerAscii(runtime::text::trimSpaces(piece)) == "application/x-www-form-urlencoded";
    }
    return false;
}

}  // namespace

// The 16 random bytes give a 22-character path; it is both the request path and the first part of
// the state.
LoopbackReturn::LoopbackReturn(runtime::Executor io, Timing timing)
    : path_(Binding::b64u(randomBytes(16))), queue_(asio::make_strand(std::move(io))), timing_(timing) {}

// The object is always held in a shared_ptr, which acceptLoop's weak_from_this and take's
// shared_from_this depend on.
std::shared_ptr<LoopbackReturn> LoopbackReturn::make(runtime::Executor io, Timing timing) {
    return std::shared_ptr<LoopbackReturn>(new LoopbackReturn(std::move(io), timing));
}

LoopbackReturn::~LoopbackReturn() {
    // An owner that never completed the server must not leave its port open.
    if (!finished_ && (listener_ || !connections_.empty())) {
        // The acceptor and the sockets are handed to the strand as shared pointers, so they
        // outlive this object until the posted close runs.
        asio::post(queue_, [acceptor = listener_, sockets = connections_] { closeAll(acceptor, sockets); });
    }
}

std::string LoopbackReturn::state() const {
    // The state stays empty until start has bound a port.
    std::lock_guard guard(lock_);
    return state_;
}

runtime::Awaitable<void> LoopbackReturn::start() {
    auto acceptor = std::make_shared<Acceptor>(queue_);
    boost::system::error_code ec;
    acceptor->open(asio::ip::tcp::v4(), ec);
    if (ec) throw VellicorError("signin_failed");
    closeOnExec(acceptor->native_handle());
    // Port 0 lets the system choose a free port; it is read back below, and a zero result counts
    // as a failure.
    acceptor->bind(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    std::uint16_t port = 0;
    if (!ec) port = acceptor->local_endpoint(ec).port();
    if (ec || port == 0) {
        acceptor->close(ec);
        throw VellicorError("signin_failed");
    }
    {
        std::lock_guard guard(lock_);
        // If complete already ran, for example because wait timed out while start was running, the
        // new listener is closed instead of being left open.
        if (finished_) {
            acceptor->close(ec);
            throw VellicorError("signin_failed");
        }
        listener_ = acceptor;
        state_ = path_ + "." + std::to_string(port);
    }
    // The loop holds only a weak pointer to the server, so it never keeps the server alive; it
    // stops once the acceptor is closed.
    asio::co_spawn(queue_, acceptLoop(weak_from_this(), acceptor), asio::detached);
    co_return;
}

runtime::Awaitable<void> LoopbackReturn::acceptLoop(std::weak_ptr<LoopbackReturn> weak,
                                                    std::shared_ptr<Acceptor> acceptor) {
    while (true) {
        Socket socket(acceptor->get_executor());
        boost::system::error_code ec;
        co_await acceptor->async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            // Closing the acceptor in complete or in closeAll aborts the pending accept, which
            // ends the loop.
            if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
            // A passing failure (out of descriptors, a connection reset while queued): try again
            // shortly instead of spinning.
            asio::steady_timer pause(acceptor->get_executor(), 50ms);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        auto self = weak.lock();
        // With the server gone, the new connection is closed and accepting stops.
        if (!self) {
            socket.close(ec);
            co_return;
        }
        self->take(std::make_shared<Socket>(std::move(socket)));
    }
}

void LoopbackReturn::take(std::shared_ptr<Socket> socket) {
    closeOnExec(socket->native_handle());
    boost::system::error_code ec;
    const auto local = socket->local_endpoint(ec);
    const bool loopback = !ec && local.address().is_v4() && local.address().to_string() == "127.0.0.1";
    std::uint64_t id = 0;
    bool admitted = false;
    {
        std::lock_guard guard(lock_);
        // Once the server has finished, each new connection is closed at once. The ids only ever
        // increase and serve as the keys of connections_.
        if (loopback && !finished_) {
            id = ++nextConnection_;
            connections_[id] = socket;
            admitted = true;
        }
    }
    if (!admitted) {
        socket->close(ec);
        return;
    }
    // serve holds a strong pointer, so the server lives until every admitted connection has been
    // served.
    asio::co_spawn(queue_, serve(shared_from_this(), id, socket), asio::detached);
}

runtime::Awaitable<void> LoopbackReturn::serve(std::shared_ptr<LoopbackReturn> self, std::uint64_t id,
                                               std::shared_ptr<Socket> socket) {
    auto cut = [weakSocket = std::weak_ptr<Socket>(socket)] {
        boost::system::error_code ignored;
        if (auto s = weakSocket.lock()) s->close(ignored);
    };
    // When timing_.serve runs out, the timer closes the socket, which makes the pending read or
    // write fail and ends handle or the drain loop. The timer holds the socket only weakly.
    auto deadline = runtime::Task<void>::spawn(self->queue_, runtime::afterDelay(self->timing_.serve, std::move(cut)));

    bool answered = false;
    try {
        answered = co_await self->handle(socket);
    } catch (...) {
        answered = false;
    }
    if (answered && socket->is_open()) {
        // Read what the client still sends until it closes, so that closing does not reset the
        // connection and make the client drop the page it has not read yet. The deadline bounds it.
        std::array<char, kReceiveChunk> sink;
        std::size_t drained = 0;
        // Draining stops when the peer closes, on any error, or after 64 KiB.
        while (drained < kMaxDrain) {
            boost::system::error_code ec;
            const auto n =
                co_await socket->async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            drained += n;
        }
    }
    deadline.cancel();
    boost::system::error_code ignored;
    socket->close(ignored);
    // complete may already have swapped connections_ out, and then this erase does nothing.
    std::lock_guard guard(self->lock_);
    self->connections_.erase(id);
}

runtime::Awaitable<bool> LoopbackReturn::handle(std::shared_ptr<Socket> socket) {
    // Returns true once a response has been written, and false when the peer stops sending before
    // a full request arrives.
    std::string buffer;
    std::size_t separator = std::string::npos;
    while (true) {
        separator = buffer.find(kSeparator);
        if (separator != std::string::npos) break;
        // The limit is checked before each read, so the buffer can pass kMaxHead by up to one
        // chunk before the 404.
        if (buffer.size() > kMaxHead) {
            co_await respond(socket, 404, "Not found.");
            co_return true;
        }
        auto chunk = co_await receive(socket);
        if (!chunk) co_return false;
        buffer += *chunk;
    }

    auto head = readHead(std::string_view(buffer).substr(0, separator), path_);
    if (head.kind == Head::Kind::notFound || head.kind == Head::Kind::badRequest) {
        const bool bad = head.kind == Head::Kind::badRequest;
        co_await respond(socket, bad ? 400 : 404, bad ? "Bad request." : "Not found.");
        co_return true;
    }
    const bool post = head.kind == Head::Kind::post;
    Fields fields = std::move(head.fields);
    if (post) {
        // Bytes after the blank line already belong to the body; reading goes on until at least
        // contentLength bytes are in, and anything beyond that is cut off below.
        std::string body = buffer.substr(separator + kSeparator.size());
        while (body.size() < head.contentLength) {
            auto chunk = co_await receive(socket);
            if (!chunk) co_return false;
            body += *chunk;
        }
        // For a POST, the fields come only from the body; the query of the target is never read.
        fields = readForm(std::string_view(body).substr(0, head.contentLength));
    }

    const auto state = fields.find("state");
    // A wrong or missing state is answered like an unknown path, and the server keeps waiting.
    if (state == fields.end() || state->second != this->state()) {
        co_await respond(socket, 404, "Not found.");
        co_return true;
    }

    std::string message(kAccepted);
    if (post) {
        if (auto error = fields.find("error"); error != fields.end()) {
            // Only a POST shows Apple's error: it is cut to kShownErrorCharacters graphemes and
            // HTML-escaped. The "</p><p>" closes respond's paragraph and opens a new one.
            message += "</p><p>Apple: " + html(detail::prefixGraphemes(error->second, kShownErrorCharacters));
        }
    }
    co_await respond(socket, 200, std::move(message));
    // The first valid request completes the server; a later one finds it finished and changes
    // nothing.
    complete(std::move(fields));
    co_return true;
}

LoopbackReturn::Head LoopbackReturn::readHead(std::string_view bytes, std::string_view path) {
    // Invalid UTF-8 is replaced before splitting, so every comparison below works on valid text.
    const auto head = runtime::text::replaceInvalidUtf8(bytes);
    const auto lines = splitAll(head, "\r\n");
    const auto request = splitAll(lines.front(), " ");
    // The request line must split into exactly three pieces on single spaces, so a double space or
    // a missing version fails here.
    if (request.size() != 3 || !request[2].starts_with("HTTP/") || (request[0] != "GET" && request[0] != "POST")) {
        return Head{};
    }
    const auto target = request[1];
    const auto question = target.find('?');
    const auto pathPart = target.substr(0, question);
    // same() compares every byte even after a mismatch; "/abc" and "/abd" are checked to the end.
    if (!same(pathPart, "/" + std::string(path))) return Head{};
    if (request[0] == "GET") {
        const auto query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
        return Head{Head::Kind::get, parse(query), 0};
    }

    // POST: the query of the target is not used.
    std::optional<std::string> contentType;
    std::optional<std::string> contentLength;
    // Lines without a colon are skipped, and a header that appears more than once keeps its last
    // value.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        const auto name = lowerAscii(runtime::text::trimSpaces(lines[i].substr(0, colon)));
        const auto value = std::string(runtime::text::trimSpaces(lines[i].substr(colon + 1)));
        if (name == "content-type") contentType = value;
        if (name == "content-length") contentLength = value;
    }
    std::optional<std::uint64_t> length;
    if (contentLength) length = digitsValue(*contentLength);
    // A POST needs a digits-only length no greater than kMaxBody and a form content type;
    // otherwise it gets a 400.
    if (!length || *length > kMaxBody || !contentType || !isFormContentType(*contentType)) {
        return Head{Head::Kind::badRequest, {}, 0};
    }
    return Head{Head::Kind::post, {}, *length};
}

LoopbackReturn::Fields LoopbackReturn::readForm(std::string_view body) {
    return parse(runtime::text::replaceInvalidUtf8(body));
}

runtime::Awaitable<std::optional<std::string>> LoopbackReturn::receive(std::shared_ptr<Socket> socket) {
    std::string chunk(kReceiveChunk, '\0');
    boost::system::error_code ec;
    const auto n = co_await socket->async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    // A read error or the peer closing (0 bytes) both end the request.
    if (ec || n == 0) co_return std::nullopt;
    chunk.resize(n);
    co_return chunk;
}

runtime::Awaitable<void> LoopbackReturn::respond(std::shared_ptr<Socket> socket, int status, std::string message) {
    // handle passes only 200, 400 or 404.
    const char* reason = status == 200 ? "OK" : status == 400 ? "Bad Request" : "Not Found";
    std::string page =
        "<!doctype html><meta charset=\"utf-8\"><link rel=\"icon\" href=\"data:,\"><title>Sign-in</title><p>" +
        message + "</p>";
    std::string response =
        "HTTP/1.1 " + std::to_string(status) + " " + reason +
        "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
        "\r\nReferrer-Policy: no-referrer\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page;
    boost::system::error_code ec;
    // Write errors are ignored. shutdown_send tells the client the page is complete before serve
    // drains the connection and closes it.
    co_await asio::async_write(*socket, asio::buffer(response), asio::redirect_error(asio::use_awaitable, ec));
    socket->shutdown(asio::socket_base::shutdown_send, ec);
}

runtime::Awaitable<std::optional<LoopbackReturn::Fields>> LoopbackReturn::wait(std::chrono::nanoseconds timeout) {
    runtime::OneShot<std::optional<Fields>> shot;
    {
        std::unique_lock guard(lock_);
        // A finished server hands every later caller the same stored result.
        if (finished_) {
            auto result = result_;
            guard.unlock();
            co_return result;
        }
        // One waiter at a time: a newer wait takes over and the older one ends with none.
        if (waiter_) waiter_->resume(std::nullopt);
        waiter_ = shot;
    }

    std::optional<std::optional<Fields>> value;
    try {
        auto waiting = runtime::withTimeout(shot.wait(), timeout);
        value = co_await std::move(waiting);
    } catch (...) {
        // The waiting task was cancelled.
    }
    if (!value) {
        // Cancelled or out of time: the server ends now (a request that won the race stands).
        complete(std::nullopt);
        std::lock_guard guard(lock_);
        co_return result_;
    }
    // This is none when a newer wait took over from this one.
    co_return std::move(*value);
}

void LoopbackReturn::complete(std::optional<Fields> fields) {
    std::shared_ptr<Acceptor> acceptor;
    std::map<std::uint64_t, std::shared_ptr<Socket>> sockets;
    std::optional<runtime::OneShot<std::optional<Fields>>> waiter;
    {
        std::lock_guard guard(lock_);
        // Only the first call records a result and closes things; every later call returns here.
        if (finished_) return;
        finished_ = true;
        result_ = fields;
        acceptor = std::move(listener_);
        sockets.swap(connections_);
        waiter = std::move(waiter_);
        waiter_.reset();
    }
    // The closes are posted to the strand, where the socket I/O runs. The waiter is resumed only
    // after lock_ has been released.
    asio::post(queue_, [acceptor, sockets] { closeAll(acceptor, sockets); });
    if (waiter) waiter->resume(std::move(fields));
}

void LoopbackReturn::closeAll(std::shared_ptr<Acceptor> acceptor,
                              std::map<std::uint64_t, std::shared_ptr<Socket>> sockets) {
    boost::system::error_code ec;
    if (acceptor) acceptor->close(ec);
    for (auto& [id, socket] : sockets) socket->close(ec);
}

bool LoopbackReturn::same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

// Empty pieces are skipped, a piece without "=" gets an empty value, and a repeated name keeps its
// last value: "state=x&state=y" gives y.
LoopbackReturn::Fields LoopbackReturn::parse(std::string_view text) {
    Fields fields;
    for (auto piece : splitAll(text, "&")) {
        if (piece.empty()) continue;
        const auto equals = piece.find('=');
        const auto name = piece.substr(0, equals);
        const auto value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
        fields[decodeFormPart(name)] = decodeFormPart(value);
    }
    return fields;
}

// Escapes the five HTML special characters, so Apple's error text cannot add markup to the page;
// every other byte is copied as it is.
std::string LoopbackReturn::html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace vellicor
