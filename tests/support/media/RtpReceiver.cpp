/*
 * Opens a loopback UDP socket on a port the kernel picks and reports that port. Datagrams are read
 * either one at a time with a timeout, or all queued ones at once, and both paths parse through
 * RtpPacket::parse.
 */
#include "support/media/RtpReceiver.h"

#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon::testing {

RtpReceiver::RtpReceiver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd_ < 0) throw std::runtime_error("receiver socket");
    // Large enough that a whole key frame fits while the test is not reading.
    int size = 8 * 1024 * 1024;
    // SO_RCVBUFFORCE needs privilege and can fail; the fallback asks for a smaller buffer through
    // SO_RCVBUF, which the kernel may cap.
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        size = 4 * 1024 * 1024;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("receiver bind");
    }
    // Binding to port 0 lets the kernel choose; getsockname reads back the port it chose.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

RtpReceiver::~RtpReceiver() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<RtpPacket> RtpReceiver::receive(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    std::uint8_t buffer[65536];
    // MSG_DONTWAIT keeps recv from blocking; a datagram shorter than 12 bytes gives nothing
    // through parse.
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    return RtpPacket::parse({buffer, static_cast<std::size_t>(n)});
}

std::vector<RtpPacket> RtpReceiver::drain() {
    std::vector<RtpPacket> packets;
    std::uint8_t buffer[65536];
    while (true) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) break;
        if (auto packet = RtpPacket::parse({buffer, static_cast<std::size_t>(n)})) {
            packets.push_back(std::move(*packet));
        } else {
            // A datagram too short to parse is kept with only bytes filled, so a test still sees
            // that it arrived.
            RtpPacket runt;
            runt.bytes.assign(buffer, buffer + n);
            packets.push_back(std::move(runt));
        }
    }
    return packets;
}

}  // namespace quillon::testing
