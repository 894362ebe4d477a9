// The fake helper's own recordings, which later controller tests rely on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/session/transport/TransportFixture.h"

namespace quillon::testing {
namespace {

// Adds nothing to TransportFixture; it gives these tests their own suite name.
class FakeTransportTest : public TransportFixture {};

// One RTP packet as the host's sender builds it.
std::string rtp(std::uint8_t payloadType, bool marker, std::uint16_t seq, std::uint32_t ts, std::uint32_t ssrc,
                const std::string& payload) {
    std::string p;
    // 0x80 puts version 2 in the top bits, with no padding, extension or CSRC entries, so the
    // header is 12 bytes.
    p.push_back(static_cast<char>(0x80));
    // The marker is the second byte's high bit, so 96 with a marker is sent as 0xE0.
    p.push_back(static_cast<char>(payloadType | (marker ? 0x80 : 0)));
    p.push_back(static_cast<char>(seq >> 8));
    p.push_back(static_cast<char>(seq));
    // Timestamp and SSRC go in big-endian order; for example, ts 9000 becomes 00 00 23 28.
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<char>(ts >> shift));
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<char>(ssrc >> shift));
    return p + payload;
}

// Opens a UDP socket for each packet and sends a single datagram to the loopback port.
void sendTo(int port, const std::string& packet) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(s, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(s);
}

TEST_F(FakeTransportTest, AnnouncesItsPortsAndRebuildsTheVideoItReceives) {
    fake.setScript(FakeTransportScript().mediaReady());
    auto session = makeSession();
    startDefault(*session);
    ASSERT_TRUE(runUntil([&] { return !events().empty(); }));
    const auto ready = events()[0];
    ASSERT_TRUE(fake.ports());
    const auto [video, audio] = *fake.ports();
    // The ready event must carry the very ports the fake reports having bound.
    EXPECT_EQ(ready, (nlohmann::json{{"type", "media_ready"}, {"videoPort", video}, {"audioPort", audio}}));
    EXPECT_NE(video, audio);

    // A single-unit packet, then one unit of 0x65 + 2,000 bytes in two FU-A fragments.
    const std::string sps = "\x67\x42\x00\x1f";
    // The unit is 2,001 bytes: the 0x65 header byte plus 2,000 payload bytes. Fragments carry
    // everything after the header byte.
    std::string idr = "\x65" + std::string(2000, '\x11');
    sendTo(video, rtp(96, false, 100, 9000, 0xABCD, sps));
    // The first fragment has its start bit set and carries 1,186 bytes; with the 12-byte header
    // and 2 FU bytes that is 1,200 bytes, as checked below.
    sendTo(video, rtp(96, false, 101, 9000, 0xABCD, std::string("\x7C\x85") + idr.substr(1, 1186)));
    // The end fragment carries the remaining 814 bytes and the marker.
    sendTo(video, rtp(96, true, 102, 9000, 0xABCD, std::string("\x7C\x45") + idr.substr(1187)));
    // The audio payload is expected back as the hex text "fc0102".
    sendTo(audio, rtp(111, false, 7, 960, 0x1234, "\xFC\x01\x02"));

    // Waits on the fake's own recordings, since these packets produce no session events.
    ASSERT_TRUE(FakeTransport::waitUntil(
        [&] { return fake.nalUnits().size() == 2 && fake.rtpPackets(FakeTransport::Stream::audio).size() == 1; }));
    const auto packets = fake.rtpPackets(FakeTransport::Stream::video);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[2]["marker"], true);
    EXPECT_EQ(packets[2]["payloadType"], 96);
    EXPECT_EQ(packets[2]["sequence"], 102);
    EXPECT_EQ(packets[2]["timestamp"], 9000);
    EXPECT_EQ(packets[2]["ssrc"], 0xABCD);
    EXPECT_EQ(packets[1]["size"], 1200);

    const auto nals = fake.nalUnits();
    EXPECT_EQ(nals[0]["type"], 7);
    EXPECT_EQ(nals[1]["type"], 5);
    EXPECT_EQ(nals[1]["nri"], 3);
    // 2,001 bytes: the rebuilt header byte, taken from the indicator's NRI and the fragment type,
    // plus the 2,000 fragment bytes.
    EXPECT_EQ(nals[1]["size"], 2001);
    EXPECT_EQ(nals[1]["fragments"], 2);
    EXPECT_EQ(nals[1]["complete"], true);
    EXPECT_EQ(nals[1]["marker"], true);
    // Each unit is written after a four-byte start code, in arrival order.
    EXPECT_EQ(fake.annexB(), std::string("\0\0\0\1", 4) + sps + std::string("\0\0\0\1", 4) + idr);

    const auto audioPackets = fake.rtpPackets(FakeTransport::Stream::audio);
    EXPECT_EQ(audioPackets[0]["payloadType"], 111);
    EXPECT_EQ(audioPackets[0]["payload"], "fc0102");

    EXPECT_FALSE(stop(session).error);
    ASSERT_TRUE(waitForExit());
}

// The script waits for a line the session never sends. The fake then exits with status 97 and
// records which expectation failed.
TEST_F(FakeTransportTest, ExpectationsFailTheRunVisibly) {
    fake.setScript(FakeTransportScript().timeout(5s).expectLine(R"({"type":"not-this"})"));
    auto session = makeSession();
    startDefault(*session);
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(exitStatus(), 97);
    EXPECT_NE(fake.failures().find("expected {\"type\":\"not-this\"}"), std::string::npos) << fake.failures();
}

}  // namespace
}  // namespace quillon::testing
