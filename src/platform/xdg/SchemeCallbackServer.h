#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/xdg/InstanceLock.h"
#include "runtime/Asio.h"

namespace quillon::platform {

// The running instance's end of the scheme-handler path: when the desktop starts a second
// instance with a callback address of one of our schemes, that instance passes the address here
// over a Unix socket in the user's runtime directory, and the handler hands it on (to
// `vellicor::WebAuthCallbacks::deliver`). The socket lives in a directory of ours with mode 0700,
// has mode 0600 (and the sticky bit, which keeps it through the runtime directory's clean-up)
// itself, and every peer's user id is checked (SO_PEERCRED) before a byte is read.
//
// Wire: the client sends the address (at most `maxMessage` bytes, an optional trailing line
// feed) and shuts down its sending side; the server answers "1\n" when a waiting session took it,
// "0\n" otherwise, and closes. While the instance is ending (`setEnding`) it answers "2\n"
// instead, without handing the message on, and keeps the connection open until it has ended or
// serves again; the client then asks once more and meets whichever it is.
//
// One server per socket: the server holds the instance's lock (`InstanceLock`) from before it
// binds until it closes, and only the holder of that lock replaces a socket file that nobody
// serves. It sets its socket up under another name and puts it in place once it listens, so a
// socket at the path is always one that listens, or one that was left behind.
class SchemeCallbackServer : public std::enable_shared_from_this<SchemeCallbackServer> {
public:
    // Runs on the server's strand; true when a waiting session took the address.
    using Handler = std::function<bool(std::string url)>;

    struct Limits {
        std::size_t maxMessage = 8192;
        // From accepting a connection to its answer.
        std::chrono::nanoseconds deadline = std::chrono::seconds(5);
    };

    // $XDG_RUNTIME_DIR/quillon/web-auth.sock; none when XDG_RUNTIME_DIR is unset or not absolute.
    static std::optional<std::string> defaultSocketPath();

    // Makes the socket's directory (0700, ours) when missing, binds the socket (replacing a stale
    // one that nobody serves any more) with `lock` held and starts serving. Throws
    // std::system_error when the socket cannot be made, or std::runtime_error when the directory
    // is not safely ours or something that takes no lock serves the socket.
    static std::shared_ptr<SchemeCallbackServer> listen(runtime::Executor io, std::string path, Handler handler,
                                                        Limits limits, InstanceLock lock);
    // As above, taking the lock first; std::runtime_error when another instance holds it.
    static std::shared_ptr<SchemeCallbackServer> listen(runtime::Executor io, std::string path, Handler handler,
                                                        Limits limits);
    static std::shared_ptr<SchemeCallbackServer> listen(runtime::Executor io, std::string path, Handler handler) {
        return listen(std::move(io), std::move(path), std::move(handler), Limits{});
    }

    ~SchemeCallbackServer();

    // Stops serving, removes the socket file and lets the lock go. Safe from any thread; later
    // calls do nothing.
    void close();

    // Whether the instance is on its way out (its quit has begun). Turning it off again ends the
    // connections held meanwhile, so that their clients ask again and are served. Safe from any
    // thread.
    void setEnding(bool ending);

    // A request to end that the instance has not acted on yet (a termination signal that its
    // event loop has not read): while `pending` says so the server answers as ending, just as
    // after `setEnding(true)`. Called on the server's strand; safe to set from any thread.
    void setEndingSignal(std::function<bool()> pending);

    const std::string& path() const { return path_; }

private:
    using Protocol = asio::local::stream_protocol;

    SchemeCallbackServer(runtime::Executor io, std::string path, Handler handler, Limits limits);

    static runtime::Awaitable<void> acceptLoop(std::weak_ptr<SchemeCallbackServer> weak,
                                               std::shared_ptr<Protocol::acceptor> acceptor);
    bool ending();
    bool endingLocked() const;  // with `lock_` held

    // The name the socket is set up under before it is put in place.
    static constexpr std::string_view kSettingUp = ".new";
    // Keeps the answered connection `id` open while the instance is still ending; false when it
    // no longer is, or the server has closed.
    bool hold(std::uint64_t id);

    static runtime::Awaitable<void> serve(std::shared_ptr<SchemeCallbackServer> self, std::uint64_t id,
                                          std::shared_ptr<Protocol::socket> socket);

    asio::strand<runtime::Executor> strand_;
    const std::string path_;
    const Handler handler_;
    const Limits limits_;

    std::optional<std::pair<dev_t, ino_t>> socketFile_;  // set once by listen()

    std::mutex lock_;
    bool closed_ = false;
    bool ending_ = false;
    std::function<bool()> endingSignal_;
    std::optional<InstanceLock> instanceLock_;  // set once by listen()
    std::shared_ptr<Protocol::acceptor> acceptor_;
    std::map<std::uint64_t, std::shared_ptr<Protocol::socket>> connections_;
    std::set<std::uint64_t> held_;  // answered "2\n", kept open while ending
    std::uint64_t nextConnection_ = 0;
};

}  // namespace quillon::platform
