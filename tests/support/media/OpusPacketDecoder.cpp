/*
 * Wraps one libopus decoder fixed at 48 kHz stereo; decode returns interleaved floats for one
 * packet, or nothing when libopus reports an error.
 */
#include "support/media/OpusPacketDecoder.h"

#include <stdexcept>

#include <opus.h>

namespace quillon::testing {

OpusPacketDecoder::OpusPacketDecoder() {
    int error = 0;
    decoder_ = opus_decoder_create(48000, 2, &error);
    if (error != OPUS_OK || decoder_ == nullptr) throw std::runtime_error("opus_decoder_create failed");
}

OpusPacketDecoder::~OpusPacketDecoder() { opus_decoder_destroy(decoder_); }

std::vector<float> OpusPacketDecoder::decode(std::span<const std::uint8_t> packet) {
    constexpr int kMaxFrames = 5760;  // 120 ms, the longest Opus packet
    // Sized for the longest packet across two channels, then cut down to the frame count libopus
    // returns.
    std::vector<float> out(kMaxFrames * 2);
    const int frames =
        opus_decode_float(decoder_, packet.data(), static_cast<opus_int32>(packet.size()), out.data(), kMaxFrames, 0);
    if (frames < 0) return {};
    out.resize(static_cast<std::size_t>(frames) * 2);
    return out;
}

}  // namespace quillon::testing
