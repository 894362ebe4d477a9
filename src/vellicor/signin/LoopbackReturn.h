#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/Asio.h"
#include "runtime/OneShot.h"

namespace vellicor {

// A one-shot HTTP/1.1 server on 127.0.0.1 (system-chosen port) that receives the fields of a
// browser sign-in. It answers only the target "/" + `path()` (16 random bytes, base64url) with the
// expected "state", as a GET query or a form POST; that one request gets a small page, its fields
// go to the waiting sign-in and the server shuts down. Every other request gets an error page or
// is dropped, and the server keeps waiting until the valid request, the time-out, the waiting
// task's cancellation or the owner's `complete` ends it.
//
// Network work runs on a strand of the given executor; `lock_` guards what other threads touch.
// The owner keeps the server (and the executor's context) alive while `start` or `wait` runs.
// Served connections are half-closed after their page and read until the client closes (bounded
// by the serving deadline), so that closing never resets a connection whose page is unread.
class LoopbackReturn : public std::enable_shared_from_this<LoopbackReturn> {
public:
    using Fields = std::map<std::string, std::string>;

    static constexpr std::size_t kReceiveChunk = 4096;
    static constexpr std::size_t kMaxHead = 8192;
    static constexpr std::size_t kMaxBody = 16384;
    static constexpr std::size_t kShownErrorCharacters = 64;

    struct Timing {
        // From the start of serving a connection to its answer; the connection is dropped after.
        std::chrono::nanoseconds serve = std::chrono::seconds(5);
    };

    static std::shared_ptr<LoopbackReturn> make(runtime::Executor io, Timing timing);
    static std::shared_ptr<LoopbackReturn> make(runtime::Executor io) { return make(std::move(io), Timing{}); }
    ~LoopbackReturn();

    // The secret path segment (22 characters).
    const std::string& path() const { return path_; }
    // path + "." + port, once `start` has returned; empty before.
    std::string state() const;

    // Listens on 127.0.0.1 at a port the system chooses. Throws VellicorError "signin_failed".
    runtime::Awaitable<void> start();

    // The forwarded fields, or none when the server ended without a valid request (time-out,
    // cancellation of the waiting task, or `complete` by the owner). Never throws.
    runtime::Awaitable<std::optional<Fields>> wait(std::chrono::nanoseconds timeout);

    // Ends the server once: stores the result, closes the listener and every connection and
    // resumes the waiter. Later calls do nothing. Safe from any thread.
    void complete(std::optional<Fields> fields);

    // What a request head (the bytes before the blank line) asks for, decided from the head
    // alone: a 404 or a 400 answer, the fields of a GET, or a POST whose form body of
    // `contentLength` bytes is still to be read (`readForm`).
    struct Head {
        enum class Kind { notFound, badRequest, get, post };
        Kind kind = Kind::notFound;
        Fields fields;                    // get
        std::uint64_t contentLength = 0;  // post: at most kMaxBody
    };
    static Head readHead(std::string_view head, std::string_view path);
    // The fields of a form body (exactly its announced length), taken as UTF-8 with replacement.
    static Fields readForm(std::string_view body);

    // Byte-wise comparison that looks at every byte of equal-length texts.
    static bool same(std::string_view a, std::string_view b);
    // Query or form text to fields ("+" is a space, percent escapes decoded when well-formed).
    static Fields parse(std::string_view text);
    // Text escaped for an HTML page.
    static std::string html(std::string_view text);

private:
    using Socket = asio::ip::tcp::socket;
    using Acceptor = asio::ip::tcp::acceptor;

    LoopbackReturn(runtime::Executor io, Timing timing);

    static runtime::Awaitable<void> acceptLoop(std::weak_ptr<LoopbackReturn> weak, std::shared_ptr<Acceptor> acceptor);
    void take(std::shared_ptr<Socket> socket);
    static runtime::Awaitable<void> serve(std::shared_ptr<LoopbackReturn> self, std::uint64_t id,
                                          std::shared_ptr<Socket> socket);
    runtime::Awaitable<bool> handle(std::shared_ptr<Socket> socket);
    static runtime::Awaitable<std::optional<std::string>> receive(std::shared_ptr<Socket> socket);
    static runtime::Awaitable<void> respond(std::shared_ptr<Socket> socket, int status, std::string message);
    static void closeAll(std::shared_ptr<Acceptor> acceptor, std::map<std::uint64_t, std::shared_ptr<Socket>> sockets);

    const std::string path_;
    asio::strand<runtime::Executor> queue_;
    const Timing timing_;

    mutable std::mutex lock_;
    std::string state_;
    std::shared_ptr<Acceptor> listener_;
    std::map<std::uint64_t, std::shared_ptr<Socket>> connections_;
    bool finished_ = false;
    std::optional<Fields> result_;
    std::optional<runtime::OneShot<std::optional<Fields>>> waiter_;
    std::uint64_t nextConnection_ = 0;
};

}  // namespace vellicor
