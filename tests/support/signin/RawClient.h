#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace signin_support {

// What came back on one raw connection.
struct RawExchange {
    std::string raw;                                  // every byte received before the server closed
    int status = 0;                                   // the status code of the response, 0 when nothing came
    std::string body;                                 // the bytes after the head
    std::string header(std::string_view name) const;  // first header of that name, "" if none
};

// A blocking TCP client on 127.0.0.1 that writes exactly the bytes given, for driving a server
// byte by byte. Every read is bounded, so a server that never answers cannot hang a test.
class RawClient {
public:
    explicit RawClient(int port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // False when the server refused or reset the connection while sending.
    bool send(std::string_view bytes);
    void shutdownSend();
    // Everything until the server closes (end of stream or reset). Throws when the bound passes.
    RawExchange readToEnd(std::chrono::milliseconds bound = std::chrono::seconds(20));

    static RawExchange exchange(int port, std::string_view request);
    static RawExchange parse(std::string raw);
    // True when a connection to the port is refused (nothing listens).
    static bool refused(int port);

private:
    int fd_ = -1;
};

}  // namespace signin_support
