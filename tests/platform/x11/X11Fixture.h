#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/core/DisplayRect.h"
#include "platform/x11/XcbConnection.h"
#include "support/media/H264Decoder.h"
#include "support/media/H264Depacketizer.h"
#include "support/media/RtpReceiver.h"
#include "support/x11/X11Desktop.h"
#include "support/x11/X11TestClient.h"

namespace quillon::platform::testing {

// A test desktop with the host's shared connection to it and one test client.
struct X11Fixture {
    X11Fixture() : connection(XcbConnection::open(desktop.display())), client(desktop.display()) {}

    DisplayRect frameOf(const std::string& name) {
        const auto g = client.geometry(name);
        return DisplayRect{g["x"].get<double>(), g["y"].get<double>(), g["width"].get<double>(),
                           g["height"].get<double>()};
    }

    quillon::testing::X11Desktop desktop;
    std::shared_ptr<XcbConnection> connection;
    quillon::testing::X11TestClient client;
};

// The helper's side of a video port: collects the RTP stream and decodes it.
class DecodedStream {
public:
    using Picture = quillon::testing::H264Decoder::Picture;

    std::uint16_t port() const { return receiver_.port(); }

    // Decodes arriving pictures until one satisfies `wanted`; none when the bound passes first.
    std::optional<Picture> waitFor(const std::function<bool(const Picture&)>& wanted,
                                   std::chrono::milliseconds bound = std::chrono::seconds(15));

    // The RTP timestamps of the access units decoded so far.
    const std::vector<std::uint32_t>& timestamps() const { return timestamps_; }

private:
    quillon::testing::RtpReceiver receiver_;
    quillon::testing::H264Depacketizer depacketizer_;
    quillon::testing::H264Decoder decoder_;
    std::vector<std::uint32_t> timestamps_;
};

// Whether a decoded pixel is the colour #rrggbb, within what lossy coding leaves of it.
bool near(const std::array<std::uint8_t, 4>& bgra, std::uint32_t rgb, int tolerance = 40);

// The picture's centre pixel is the colour.
bool centreIs(const DecodedStream::Picture& picture, std::uint32_t rgb);

}  // namespace quillon::platform::testing
