#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/media/RtpPacket.h"

namespace quillon::testing {

// Rebuilds H.264 NAL units from single-NAL-unit and FU-A packets (RFC 6184) and groups them
// into access units by the marker bit. Anything out of order or malformed is recorded as an
// error instead of being guessed at.
class H264Depacketizer {
public:
    struct Unit {
        std::vector<std::uint8_t> bytes;
        std::uint32_t timestamp = 0;
        bool marker = false;
        std::uint8_t type() const { return bytes.empty() ? 0 : bytes[0] & 0x1F; }
    };
    struct AccessUnit {
        std::uint32_t timestamp = 0;
        std::vector<Unit> units;
    };

    void push(const RtpPacket& packet);

    // The access units completed so far (closed by a marker), taken out.
    std::vector<AccessUnit> takeAccessUnits();

    const std::vector<std::string>& errors() const noexcept { return errors_; }

private:
    void finishUnit(Unit unit);

    std::vector<std::uint8_t> fragment_;
    bool inFragment_ = false;
    std::uint32_t fragmentTimestamp_ = 0;
    std::uint16_t lastSequence_ = 0;
    bool haveSequence_ = false;
    AccessUnit current_;
    std::vector<AccessUnit> done_;
    std::vector<std::string> errors_;
};

}  // namespace quillon::testing
