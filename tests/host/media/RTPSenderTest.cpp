/*
 * Tests the RTP sender mostly through RecordingRTPSender, which keeps each datagram it would send,
 * and once through a real UDP loopback receiver. The cases cover port checks, a failing socket,
 * and the fixed 12-byte header layout. They also cover 16-bit sequence numbers, which wrap and are
 * used up even by failed sends, and FU-A splitting of large NAL units. On the recorder, packets()
 * parses the stored datagrams and attempts counts every try. failAt picks which zero-based attempt
 * fails, and failResult sets the byte count that attempt reports.
 */
#include "host/media/RTPSender.h"

#include <numeric>
#include <system_error>

#include <gtest/gtest.h>

#include "host/core/FailureChecks.h"
#include "host/core/HostFailure.h"
#include "platform/net/UdpDatagramNetwork.h"
#include "support/media/RecordingRTPSender.h"
#include "support/media/RtpReceiver.h"

namespace quillon {
namespace {

using testing::expectFailure;
using testing::RecordingRTPSender;
using testing::RtpPacket;

// Builds a unit whose bytes follow i * 7 + 3 (mod 256), so a chunk that is dropped, repeated or
// moved breaks the rebuilt comparison. Byte 0 is then replaced by the NAL header, and a size of 0
// gives an empty unit with no header.
std::vector<std::uint8_t> nalOf(std::size_t size, std::uint8_t header = 0x65) {
    std::vector<std::uint8_t> unit(size);
    for (std::size_t i = 0; i < size; ++i) unit[i] = static_cast<std::uint8_t>(i * 7 + 3);
    if (size > 0) unit[0] = header;
    return unit;
}

TEST(RTPSenderTest, PortsOutsideTheRangeAreRefused) {
    platform::UdpDatagramNetwork network;
    // 1 << 40 is 0 in any 16- or 32-bit type, so this value is refused only if the range is
    // checked before the port is narrowed.
    for (std::int64_t port : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{65536}, std::int64_t{1} << 40}) {
        expectFailure([&] { RTPSender sender(network, port, 96, 1); }, "INVALID_PORT", "映像の受け口が不正です。");
    }
    // Both ends of the accepted range 1..65535 must construct without throwing.
    for (std::int64_t port : {1, 65535}) {
        EXPECT_NO_THROW(RTPSender(network, port, 96, 1)) << port;
    }
}

TEST(RTPSenderTest, ASocketTheNetworkCannotOpenIsASocketFailure) {
    // Fakes a network whose openLoopback throws std::system_error, as if no file descriptors were
    // left; the sender has to report this as RTP_SOCKET_FAILED.
    struct NoSockets : DatagramNetwork {
        std::unique_ptr<DatagramSocket> openLoopback(std::uint16_t) override {
            throw std::system_error(std::make_error_code(std::errc::too_many_files_open));
        }
    } network;
    expectFailure([&] { RTPSender sender(network, 5004, 96, 1); }, "RTP_SOCKET_FAILED",
                  "映像の送信口を作成できませんでした。");
}

// secondByte is the expected header byte 1: the marker bit 0x80 combined with the 7-bit payload
// type, e.g. 96 | 0x80 = 0xE0, 111 = 0x6F and 111 | 0x80 = 0xEF.
struct HeaderCase {
    std::uint8_t payloadType;
    bool marker;
    std::uint32_t timestamp;
    std::uint32_t ssrc;
    std::uint8_t secondByte;
};

TEST(RTPSenderTest, HeaderBytesArePinned) {
    const HeaderCase cases[] = {
        {96, true, 0x01020304, 0xA1B2C3D4, 0xE0},
        {96, false, 0, 0, 0x60},
        {111, false, 0xFFFFFFFF, 0xDEADBEEF, 0x6F},
        {111, true, 48000, 1, 0xEF},
    };
    for (const auto& c : cases) {
        RecordingRTPSender sender(c.payloadType, c.ssrc);
        const std::vector<std::uint8_t> payload = {0xAA, 0xBB, 0xCC};
        sender.sendPacket(payload, c.timestamp, c.marker);
        ASSERT_EQ(sender.datagrams.size(), 1u);
        const auto& d = sender.datagrams[0];
        // 12 header bytes plus 3 payload bytes; 0x80 in byte 0 means version 2 with no padding,
        // extension or CSRCs.
        ASSERT_EQ(d.size(), 15u);
        EXPECT_EQ(d[0], 0x80);
        EXPECT_EQ(d[1], c.secondByte);
        // Bytes 2 and 3 hold the sequence number, which starts at a random value, so only the
        // big-endian timestamp, the SSRC and the payload after them are pinned.
        const std::vector<std::uint8_t> rest(d.begin() + 4, d.end());
        const std::vector<std::uint8_t> expected = {std::uint8_t(c.timestamp >> 24),
                                                    std::uint8_t(c.timestamp >> 16),
                                                    std::uint8_t(c.timestamp >> 8),
                                                    std::uint8_t(c.timestamp),
                                                    std::uint8_t(c.ssrc >> 24),
                                                    std::uint8_t(c.ssrc >> 16),
                                                    std::uint8_t(c.ssrc >> 8),
                                                    std::uint8_t(c.ssrc),
                                                    0xAA,
                                                    0xBB,
                                                    0xCC};
        EXPECT_EQ(rest, expected);
    }
}

TEST(RTPSenderTest, SequenceNumbersAreConsecutiveAndWrap) {
    RecordingRTPSender sender;
    const std::vector<std::uint8_t> payload = {1};
    sender.sendPacket(payload, 0, false);
    // Runs the counter up to 65535 from its random start, then checks the wrap to 0.
    std::uint16_t previous = sender.packets()[0].sequence;
    // 65536 steps are enough to reach 65535 from any start. Clearing datagrams before each send
    // keeps packets()[0] pointing at the newest packet.
    for (int i = 0; i < 65536 && previous != 65535; ++i) {
        sender.datagrams.clear();
        sender.sendPacket(payload, 0, false);
        const auto now = sender.packets()[0].sequence;
        ASSERT_EQ(now, static_cast<std::uint16_t>(previous + 1));
        previous = now;
    }
    ASSERT_EQ(previous, 65535);
    sender.datagrams.clear();
    sender.sendPacket(payload, 0, false);
    EXPECT_EQ(sender.packets()[0].sequence, 0);
}

TEST(RTPSenderTest, AFailedSendStillUsesUpItsSequenceNumber) {
    RecordingRTPSender sender(111);
    const std::vector<std::uint8_t> payload = {1, 2};
    sender.sendPacket(payload, 0, false);
    // Makes the second send attempt fail. The third packet then carries the first packet's number
    // plus 2, so the failed send used up a number without leaving a datagram.
    sender.failAt = 1;
    expectFailure([&] { sender.sendPacket(payload, 960, false); }, "RTP_SEND_FAILED", "映像RTPを送れませんでした。");
    sender.sendPacket(payload, 1920, false);
    const auto packets = sender.packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].sequence, static_cast<std::uint16_t>(packets[0].sequence + 2));
}

TEST(RTPSenderTest, AShortWriteIsAFailure) {
    RecordingRTPSender sender;
    sender.failAt = 0;
    sender.failResult = 5;  // fewer bytes than the datagram holds
    const std::vector<std::uint8_t> payload(20, 1);
    // The datagram is 12 + 20 = 32 bytes, so a send that reports only 5 bytes written counts as
    // RTP_SEND_FAILED.
    expectFailure([&] { sender.sendPacket(payload, 0, false); }, "RTP_SEND_FAILED", "映像RTPを送れませんでした。");
}

struct FragmentCase {
    std::size_t size;
    // An empty list means the unit goes out whole in one single-NAL packet.
    std::vector<std::size_t> fragmentData;  // unit bytes per packet, after the first byte
};

TEST(RTPSenderTest, NALUnitsAreSplitAtTheFixedBoundaries) {
    // A unit of up to 1188 bytes goes out whole. A larger one drops its header byte and sends the
    // rest in 1186-byte chunks, each behind 2 FU bytes. For example, 1189 leaves 1188 bytes,
    // giving chunks of 1186 and 2, and 2374 leaves 2373, giving 1186, 1186 and 1. Both 12 + 1188
    // and 12 + 2 + 1186 come to 1200 bytes, which must fit within kMaxVideoPacket.
    const FragmentCase cases[] = {
        {1, {}},
        {1188, {}},
        {1189, {1186, 2}},
        {1187 * 2, {1186, 1186, 1}},
        {1 + 1186 * 3, {1186, 1186, 1186}},
        {2 + 1186 * 3, {1186, 1186, 1186, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        RecordingRTPSender sender;
        const auto unit = nalOf(c.size);
        sender.sendNAL(unit, 90000, true);
        const auto packets = sender.packets();
        if (c.fragmentData.empty()) {
            ASSERT_EQ(packets.size(), 1u);
            EXPECT_EQ(packets[0].payload, unit);
            EXPECT_TRUE(packets[0].marker);
            EXPECT_LE(packets[0].bytes.size(), RTPSender::kMaxVideoPacket);
            continue;
        }
        ASSERT_EQ(packets.size(), c.fragmentData.size());
        // The FU header carries only the type bits, so the rebuilt unit starts with the original
        // header byte and then appends every chunk after its 2 FU bytes.
        std::vector<std::uint8_t> rebuilt = {unit[0]};
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const auto& p = packets[i];
            const bool first = i == 0;
            const bool last = i + 1 == packets.size();
            EXPECT_EQ(p.payload.size(), 2 + c.fragmentData[i]);
            EXPECT_LE(p.bytes.size(), RTPSender::kMaxVideoPacket);
            EXPECT_EQ(p.payload[0], 0x7C);  // NRI 3 of 0x65, type 28
            // FU header bits: 0x80 marks the start, 0x40 marks the end, and the low 5 bits repeat
            // type 5 from 0x65.
            EXPECT_EQ(p.payload[1], first ? 0x85 : last ? 0x45 : 0x05);
            EXPECT_EQ(p.marker, last);
            EXPECT_EQ(p.timestamp, 90000u);
            if (i > 0) {
                EXPECT_EQ(p.sequence, static_cast<std::uint16_t>(packets[i - 1].sequence + 1));
            }
            rebuilt.insert(rebuilt.end(), p.payload.begin() + 2, p.payload.end());
        }
        EXPECT_EQ(rebuilt, unit);
    }
}

TEST(RTPSenderTest, FUIndicatorKeepsForbiddenBitAndNRIOfTheUnit) {
    // These headers cover NRI 2, NRI 0, the forbidden bit set with NRI 3, and NRI 1. A 2000-byte
    // unit leaves 1999 bytes, which makes exactly two fragments: 1186 and 813.
    for (std::uint8_t header : {std::uint8_t{0x41}, std::uint8_t{0x01}, std::uint8_t{0xE7}, std::uint8_t{0x25}}) {
        RecordingRTPSender sender;
        sender.sendNAL(nalOf(2000, header), 0, false);
        const auto packets = sender.packets();
        ASSERT_EQ(packets.size(), 2u);
        for (const auto& p : packets) {
            EXPECT_EQ(p.payload[0], (header & 0xE0) | 28);
            EXPECT_EQ(p.payload[1] & 0x1F, header & 0x1F);
            EXPECT_FALSE(p.marker);  // not asked for
        }
        EXPECT_EQ(packets[0].payload[1] & 0xC0, 0x80);
        EXPECT_EQ(packets[1].payload[1] & 0xC0, 0x40);
    }
}

// The empty unit between two one-byte units sends nothing, so the two real packets carry
// consecutive numbers.
TEST(RTPSenderTest, AnEmptyUnitSendsNothingAndUsesNoNumber) {
    RecordingRTPSender sender;
    const std::vector<std::uint8_t> one = {0x41};
    sender.sendNAL(one, 0, false);
    sender.sendNAL({}, 0, true);
    sender.sendNAL(one, 0, false);
    const auto packets = sender.packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].sequence, static_cast<std::uint16_t>(packets[0].sequence + 1));
}

TEST(RTPSenderTest, AFailedFragmentEndsTheUnit) {
    RecordingRTPSender sender;
    // The unit makes three fragments and the second attempt fails. attempts == 2 shows that the
    // third fragment was never tried, and only the first was recorded.
    sender.failAt = 1;
    expectFailure([&] { sender.sendNAL(nalOf(1 + 1186 * 3), 0, true); }, "RTP_SEND_FAILED",
                  "映像RTPを送れませんでした。");
    EXPECT_EQ(sender.attempts, 2u);
    EXPECT_EQ(sender.datagrams.size(), 1u);
}

TEST(RTPSenderTest, DatagramsReachTheLoopbackPortUnchanged) {
    testing::RtpReceiver receiver;
    platform::UdpDatagramNetwork network;
    RTPSender sender(network, receiver.port(), 111, 0xCAFEF00D);
    // The 4000-byte audio packet goes out whole. The 3000-byte unit leaves 2999 bytes after its
    // header, which makes three fragments (1186, 1186 and 627), so four datagrams are expected in
    // all.
    const std::vector<std::uint8_t> payload(4000, 0x5A);  // audio packets are not bounded
    sender.sendPacket(payload, 123456, false);
    sender.sendNAL(nalOf(3000), 99, true);
    std::vector<RtpPacket> packets;
    // Each receive waits up to five seconds, so a lost datagram fails the test instead of hanging
    // it.
    while (packets.size() < 4) {
        auto packet = receiver.receive(std::chrono::seconds(5));
        ASSERT_TRUE(packet.has_value()) << "only " << packets.size() << " packets arrived";
        packets.push_back(std::move(*packet));
    }
    EXPECT_EQ(packets[0].payload, payload);
    EXPECT_EQ(packets[0].timestamp, 123456u);
    EXPECT_EQ(packets[0].payloadType, 111);
    EXPECT_EQ(packets[0].ssrc, 0xCAFEF00Du);
    EXPECT_EQ(packets[0].version, 2);
    EXPECT_FALSE(packets[0].padding || packets[0].extension || packets[0].csrcCount != 0);
    // Numbering runs on from sendPacket into sendNAL, so all four packets are consecutive.
    for (std::size_t i = 1; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].sequence, static_cast<std::uint16_t>(packets[0].sequence + i));
    }
    EXPECT_TRUE(packets[3].marker);
}

}  // namespace
}  // namespace quillon
