#include "platform/xdg/SchemeCallbackServer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/xdg/InstanceLock.h"
#include "runtime/Log.h"

namespace quillon::platform {

namespace {

using namespace std::chrono_literals;

void closeOnExec(int fd) {
    if (fd < 0) return;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

bool peerIsUs(int fd) {
    struct ucred cred {};
    socklen_t length = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred)) return false;
    return cred.uid == ::geteuid();
}

bool hasControl(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// The whole message up to the client's end of sending; none when it breaks off, the deadline
// closes the socket, or it grows past `max` bytes.
runtime::Awaitable<std::optional<std::string>> readMessage(std::shared_ptr<asio::local::stream_protocol::socket> socket,
                                                           std::size_t max) {
    std::string message;
    std::string chunk(4096, '\0');
    while (message.size() <= max) {
        boost::system::error_code ec;
        const auto n =
            co_await socket->async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::eof) co_return message;
        if (ec) co_return std::nullopt;
        message.append(chunk.data(), n);
    }
    co_return std::nullopt;
}

}  // namespace

std::optional<std::string> SchemeCallbackServer::defaultSocketPath() {
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir == nullptr || runtimeDir[0] != '/') return std::nullopt;
    return std::string(runtimeDir) + "/quillon/web-auth.sock";
}

SchemeCallbackServer::SchemeCallbackServer(runtime::Executor io, std::string path, Handler handler, Limits limits)
    : strand_(asio::make_strand(std::move(io))),
      path_(std::move(path)),
      handler_(std::move(handler)),
      limits_(limits) {}

std::shared_ptr<SchemeCallbackServer> SchemeCallbackServer::listen(runtime::Executor io, std::string path,
                                                                   Handler handler, Limits limits) {
    InstanceLock::ensureDirectory(path);
    auto lock = InstanceLock::tryTake(path);
    if (!lock) throw std::runtime_error("another instance serves " + path);
    return listen(std::move(io), std::move(path), std::move(handler), limits, std::move(*lock));
}

std::shared_ptr<SchemeCallbackServer> SchemeCallbackServer::listen(runtime::Executor io, std::string path,
                                                                   Handler handler, Limits limits,
                                                                   InstanceLock lock) {
    if (path.size() + kSettingUp.size() >= sizeof(sockaddr_un{}.sun_path)) {
        throw std::runtime_error("the callback socket path is too long");
    }
    InstanceLock::ensureDirectory(path);

    std::shared_ptr<SchemeCallbackServer> self(new SchemeCallbackServer(io, path, std::move(handler), limits));
    // Released by close(), which the destructor also runs when a step below throws.
    self->instanceLock_ = std::move(lock);
    // Set up under a name of its own and put in place only once it listens: a start that sees
    // the socket appear can ask at once. Only the lock's holder uses either name, so whatever
    // lies there is left over from a holder that is gone.
    const std::string settingUp = path + std::string(kSettingUp);
    struct stat st {};
    if (::lstat(settingUp.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(settingUp.c_str());
    auto acceptor = std::make_shared<Protocol::acceptor>(self->strand_);
    boost::system::error_code ec;
    acceptor->open(Protocol(), ec);
    if (ec) throw std::system_error(ec.value(), std::generic_category(), "cannot make the callback socket");
    closeOnExec(acceptor->native_handle());
    acceptor->bind(Protocol::endpoint(settingUp), ec);
    if (ec) throw std::system_error(ec.value(), std::generic_category(), "cannot bind " + settingUp);
    const auto discard = [&settingUp] { ::unlink(settingUp.c_str()); };
    // Sticky, so that the clean-up of the runtime directory leaves the socket of a running host.
    if (::chmod(settingUp.c_str(), 0600 | S_ISVTX) != 0) {
        const int error = errno;
        discard();
        throw std::system_error(error, std::generic_category(), "cannot restrict " + settingUp);
    }
    acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        discard();
        throw std::system_error(ec.value(), std::generic_category(), "cannot listen on " + settingUp);
    }
    // Something that takes no lock may still serve the socket; a file nobody serves is replaced.
    if (::lstat(path.c_str(), &st) == 0) {
        Protocol::socket probe(io);
        boost::system::error_code probeError;
        probe.connect(Protocol::endpoint(path), probeError);
        if (!probeError) {
            discard();
            throw std::runtime_error("another instance serves " + path);
        }
    }
    if (::rename(settingUp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        discard();
        throw std::system_error(error, std::generic_category(), "cannot put " + path + " in place");
    }
    struct stat bound {};
    if (::lstat(path.c_str(), &bound) == 0) self->socketFile_ = {bound.st_dev, bound.st_ino};
    self->acceptor_ = acceptor;
    asio::co_spawn(self->strand_, acceptLoop(self, acceptor), asio::detached);
    return self;
}

SchemeCallbackServer::~SchemeCallbackServer() { close(); }

void SchemeCallbackServer::close() {
    std::shared_ptr<Protocol::acceptor> acceptor;
    std::map<std::uint64_t, std::shared_ptr<Protocol::socket>> sockets;
    std::optional<InstanceLock> instanceLock;
    {
        std::lock_guard guard(lock_);
        if (closed_) return;
        closed_ = true;
        acceptor = std::move(acceptor_);
        sockets.swap(connections_);
        held_.clear();
        instanceLock = std::exchange(instanceLock_, std::nullopt);
    }
    // Remove the socket file only while it is still the one this server made.
    struct stat now {};
    if (acceptor && socketFile_ && ::lstat(path_.c_str(), &now) == 0 &&
        std::pair<dev_t, ino_t>{now.st_dev, now.st_ino} == *socketFile_) {
        ::unlink(path_.c_str());
    }
    // The file gone and our hold on the lock let go before a held client sees its connection
    // end: it asks again, finds nobody, and waits for the lock (which the instance may hold a
    // little longer) instead of meeting our socket.
    instanceLock.reset();
    asio::post(strand_, [acceptor, sockets] {
        boost::system::error_code ec;
        if (acceptor) acceptor->close(ec);
        for (auto& [id, socket] : sockets) socket->close(ec);
    });
}

void SchemeCallbackServer::setEnding(bool ending) {
    std::vector<std::shared_ptr<Protocol::socket>> released;
    {
        std::lock_guard guard(lock_);
        ending_ = ending;
        if (ending) return;
        for (const auto id : held_) {
            if (auto found = connections_.find(id); found != connections_.end()) {
                released.push_back(std::move(found->second));
                connections_.erase(found);
            }
        }
        held_.clear();
    }
    if (released.empty()) return;
    asio::post(strand_, [released] {
        boost::system::error_code ec;
        for (const auto& socket : released) socket->close(ec);
    });
}

void SchemeCallbackServer::setEndingSignal(std::function<bool()> pending) {
    std::lock_guard guard(lock_);
    endingSignal_ = std::move(pending);
}

bool SchemeCallbackServer::endingLocked() const { return ending_ || (endingSignal_ && endingSignal_()); }

bool SchemeCallbackServer::ending() {
    std::lock_guard guard(lock_);
    return endingLocked();
}

bool SchemeCallbackServer::hold(std::uint64_t id) {
    std::lock_guard guard(lock_);
    if (closed_ || !endingLocked()) return false;
    held_.insert(id);
    return true;
}

runtime::Awaitable<void> SchemeCallbackServer::acceptLoop(std::weak_ptr<SchemeCallbackServer> weak,
                                                          std::shared_ptr<Protocol::acceptor> acceptor) {
    while (true) {
        auto socket = std::make_shared<Protocol::socket>(acceptor->get_executor());
        boost::system::error_code ec;
        co_await acceptor->async_accept(*socket, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
            asio::steady_timer pause(acceptor->get_executor(), 50ms);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        closeOnExec(socket->native_handle());
        auto self = weak.lock();
        if (!self) co_return;
        std::uint64_t id = 0;
        {
            std::lock_guard guard(self->lock_);
            if (self->closed_) co_return;
            id = ++self->nextConnection_;
            self->connections_[id] = socket;
        }
        asio::co_spawn(self->strand_, serve(self, id, socket), asio::detached);
    }
}

runtime::Awaitable<void> SchemeCallbackServer::serve(std::shared_ptr<SchemeCallbackServer> self, std::uint64_t id,
                                                     std::shared_ptr<Protocol::socket> socket) {
    auto log = runtime::log::get("login");
    auto deadline = std::make_shared<asio::steady_timer>(self->strand_, self->limits_.deadline);
    deadline->async_wait([weakSocket = std::weak_ptr<Protocol::socket>(socket)](boost::system::error_code ec) {
        if (ec) return;
        if (auto s = weakSocket.lock()) s->close(ec);
    });

    bool answered = false;
    if (!peerIsUs(socket->native_handle())) {
        log->warn("web sign-in callback refused: the peer is another user");
    } else {
        auto reading = readMessage(socket, self->limits_.maxMessage);
        auto message = co_await std::move(reading);
        if (message) {
            if (message->ends_with('\n')) message->pop_back();
            if (message->ends_with('\r')) message->pop_back();
            // An instance on its way out hands nothing on: a later start told that it took its
            // request would end, and then no host would be left.
            const bool ending = self->ending();
            bool taken = false;
            if (!ending && !message->empty() && !hasControl(*message)) {
                try {
                    taken = self->handler_(*message);
                } catch (...) {
                    taken = false;
                }
            }
            boost::system::error_code ec;
            const std::string reply = ending ? "2\n" : taken ? "1\n" : "0\n";
            co_await asio::async_write(*socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
            answered = !ec;
            // Kept open until this instance has ended or serves again, so that the client learns
            // which by asking once more; when that changed while we wrote, it asks at once.
            if (ending && answered && self->hold(id)) {
                deadline->cancel();
                log->info("a request waits until this instance has ended or serves again");
                co_return;
            }
        }
    }
    if (!answered) log->warn("web sign-in callback dropped without an answer");
    deadline->cancel();
    boost::system::error_code ignored;
    socket->close(ignored);
    std::lock_guard guard(self->lock_);
    self->connections_.erase(id);
}

}  // namespace quillon::platform
