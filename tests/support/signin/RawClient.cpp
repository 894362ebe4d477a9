/*
 * Implements a plain POSIX socket client for 127.0.0.1. The constructor connects and send writes
 * all the bytes. readToEnd collects everything until the server closes or a deadline passes, and
 * parse turns the bytes into a status and a body. exchange chains these steps for one request, and
 * refused checks whether anything listens on a port.
 */
#include "support/signin/RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace signin_support {

namespace {

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // errno is saved across close and restored, so the caller's strerror or ECONNREFUSED check
        // sees the error from connect rather than one from close.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

std::string RawExchange::header(std::string_view name) const {
    // Only the head is searched; without a blank line, npos keeps the whole text. The status line
    // is skipped and names match exactly, case included. Only leading spaces are stripped, so
    // "Location:  /a" gives "/a".
    const auto end = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, end);
    std::size_t start = head.find("\r\n");
    while (start != std::string::npos) {
        start += 2;
        auto stop = head.find("\r\n", start);
        auto line = head.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        auto colon = line.find(':');
        if (colon != std::string::npos && line.substr(0, colon) == name) {
            auto value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            return value;
        }
        start = stop;
    }
    return "";
}

RawClient::RawClient(int port) {
    fd_ = connectTo(port);
    if (fd_ < 0) throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
}

RawClient::~RawClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
        // Short writes loop until every byte is out, and EINTR retries.
        const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void RawClient::shutdownSend() { ::shutdown(fd_, SHUT_WR); }

RawExchange RawClient::readToEnd(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string raw;
    char buffer[4096];
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The deadline covers the whole read, not each recv. With the 20 s default, a server that
        // keeps trickling bytes for longer than that still fails.
        if (left.count() <= 0) throw std::runtime_error("the server neither answered nor closed within the bound");
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        // A timeout or poll error loops back to the deadline check, which throws once the time is
        // up.
        if (r <= 0) continue;
        const auto n = ::recv(fd_, buffer, sizeof(buffer), 0);
        if (n > 0) {
            raw.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // end of stream or reset
    }
    return parse(std::move(raw));
}

RawExchange RawClient::exchange(int port, std::string_view request) {
    RawClient client(port);
    client.send(request);
    return client.readToEnd();
}

RawExchange RawClient::parse(std::string raw) {
    RawExchange out;
    out.raw = std::move(raw);
    // "HTTP/1.1 302 Found" gives 302. A response that starts otherwise, or is shorter than 12
    // bytes, leaves status at 0.
    if (out.raw.rfind("HTTP/1.1 ", 0) == 0 && out.raw.size() >= 12) out.status = std::stoi(out.raw.substr(9, 3));
    const auto end = out.raw.find("\r\n\r\n");
    // The body is every byte after the first blank line, taken as is, so chunked framing is not
    // undone.
    if (end != std::string::npos) out.body = out.raw.substr(end + 4);
    return out;
}

bool RawClient::refused(int port) {
    const int fd = connectTo(port);
    // Only ECONNREFUSED counts. Any other connect failure, or a successful connect, gives false.
    if (fd < 0) return errno == ECONNREFUSED;
    ::close(fd);
    return false;
}

}  // namespace signin_support
