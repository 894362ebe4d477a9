/*
 * Sends datagrams from unbound IPv4 UDP sockets to a port on 127.0.0.1. openLoopback makes a
 * close-on-exec descriptor and hands it to a UdpDatagramSocket. That socket owns the descriptor,
 * closes it when destroyed, and addresses every datagram with sendto to the loopback address fixed
 * at construction. Because the socket is never bound, the kernel picks its source port on the
 * first send.
 */
#include "platform/net/UdpDatagramNetwork.h"

#include <cerrno>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon::platform {

namespace {

class UdpDatagramSocket : public DatagramSocket {
public:
    UdpDatagramSocket(int fd, std::uint16_t port) : fd_(fd) {
        address_.sin_family = AF_INET;
        // Port and address are stored in network byte order, as sendto expects.
        address_.sin_port = htons(port);
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~UdpDatagramSocket() override { ::close(fd_); }
    UdpDatagramSocket(const UdpDatagramSocket&) = delete;
    UdpDatagramSocket& operator=(const UdpDatagramSocket&) = delete;

    std::size_t send(std::span<const std::uint8_t> datagram) override {
        const ssize_t sent = ::sendto(fd_, datagram.data(), datagram.size(), 0,
                                      reinterpret_cast<const sockaddr*>(&address_), sizeof(address_));
        // A failed send throws with errno instead of returning 0, so a returned count always means
        // the datagram went out.
        if (sent < 0) throw std::system_error(errno, std::generic_category(), "sendto");
        return static_cast<std::size_t>(sent);
    }

private:
    int fd_;
    sockaddr_in address_{};
};

}  // namespace

std::unique_ptr<DatagramSocket> UdpDatagramNetwork::openLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    return std::make_unique<UdpDatagramSocket>(fd, port);
}

}  // namespace quillon::platform
