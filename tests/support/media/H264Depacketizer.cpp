/*
 * Rebuilds NAL units from RTP payloads and closes access units on the marker bit. push first
 * checks that sequence numbers are continuous. It then either collects FU-A fragments in fragment_
 * until the end bit, or hands a single-unit payload straight on. finishUnit appends each finished
 * unit to current_ and moves current_ to done_ when the marker is set. Every inconsistency is
 * appended to errors_, and processing goes on.
 */
#include "support/media/H264Depacketizer.h"

#include <string>
#include <utility>

namespace quillon::testing {

void H264Depacketizer::push(const RtpPacket& packet) {
    // The cast wraps 65535 + 1 to 0, so that step is not reported as a gap.
    if (haveSequence_ && static_cast<std::uint16_t>(lastSequence_ + 1) != packet.sequence) {
        errors_.push_back("sequence gap: " + std::to_string(lastSequence_) + " then " +
                          std::to_string(packet.sequence));
    }
    haveSequence_ = true;
    lastSequence_ = packet.sequence;

    const auto& p = packet.payload;
    if (p.empty()) {
        errors_.push_back("empty payload");
        return;
    }
    const std::uint8_t type = p[0] & 0x1F;
    if (type == 28) {
        if (p.size() < 3) {
            errors_.push_back("short FU-A");
            return;
        }
        const bool start = (p[1] & 0x80) != 0;
        const bool end = (p[1] & 0x40) != 0;
        if ((p[1] & 0x20) != 0) errors_.push_back("FU-A reserved bit set");
        if (start) {
            if (inFragment_) errors_.push_back("FU-A start inside a unit");
            // The rebuilt NAL header takes its top three bits from the FU indicator and its type
            // from the FU header.
            fragment_.assign(1, static_cast<std::uint8_t>((p[0] & 0xE0) | (p[1] & 0x1F)));
            inFragment_ = true;
            fragmentTimestamp_ = packet.timestamp;
        } else if (!inFragment_) {
            errors_.push_back("FU-A continuation without start");
            return;
        }
        if (packet.timestamp != fragmentTimestamp_) errors_.push_back("FU-A timestamp changed");
        if (!end && packet.marker) errors_.push_back("marker before the last fragment");
        // The indicator and FU header bytes are dropped; only the fragment payload is appended.
        fragment_.insert(fragment_.end(), p.begin() + 2, p.end());
        if (end) {
            inFragment_ = false;
            finishUnit({std::move(fragment_), packet.timestamp, packet.marker});
            fragment_.clear();
        }
        return;
    }
    // Only types 1 to 23 pass as single units; 0 and every type above 23 other than 28 are
    // rejected.
    if (type == 0 || type > 23) {
        errors_.push_back("unsupported payload type " + std::to_string(type));
        return;
    }
    if (inFragment_) errors_.push_back("single unit inside a fragmented unit");
    finishUnit({p, packet.timestamp, packet.marker});
}

void H264Depacketizer::finishUnit(Unit unit) {
    if (!current_.units.empty() && current_.timestamp != unit.timestamp) {
        errors_.push_back("timestamp changed inside an access unit");
    }
    current_.timestamp = unit.timestamp;
    const bool marker = unit.marker;
    current_.units.push_back(std::move(unit));
    if (marker) {
        done_.push_back(std::move(current_));
        current_ = {};
    }
}

std::vector<H264Depacketizer::AccessUnit> H264Depacketizer::takeAccessUnits() { return std::exchange(done_, {}); }

}  // namespace quillon::testing
