#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace quillon {

// Encodes 20 ms frames of 48 kHz stereo into Opus packets with libopus, opened at run time.
// Nothing of libopus is linked or included: the three functions are looked up by name.
//
// Used from one thread at a time (the audio encode queue); keeps no lock.
class OpusCodec {
public:
    static constexpr std::size_t kFrameFloats = 1920;
    static constexpr std::int32_t kFrameSize = 960;
    static constexpr std::int32_t kMaxPacket = 4000;
    static constexpr std::int32_t kApplicationAudio = 2049;

    // Opens the library from defaultLibrary(). Throws HostFailure "OPUS_MISSING" or
    // "OPUS_CREATE_FAILED".
    OpusCodec();

    // Opens the library at `library`, which must be an absolute path; anything else fails with
    // "OPUS_MISSING" without being handed to the loader.
    explicit OpusCodec(const std::filesystem::path& library);

    ~OpusCodec();
    OpusCodec(const OpusCodec&) = delete;
    OpusCodec& operator=(const OpusCodec&) = delete;

    // Exactly 1920 floats in; one packet of 1 to 4000 bytes out. Throws HostFailure
    // "AUDIO_FRAME_INVALID" or "OPUS_ENCODE_FAILED".
    std::vector<std::uint8_t> encode(std::span<const float> frame);

    // A copy shipped beside the executable wins (as an absolute path); otherwise the system's
    // libopus by its soname, which the loader looks for only in its own trusted places.
    static std::filesystem::path defaultLibrary();

private:
    using EncodeFunction = std::int32_t (*)(void*, const float*, int, unsigned char*, std::int32_t);
    using DestroyFunction = void (*)(void*);

    void open(const std::filesystem::path& library);

    void* library_ = nullptr;
    void* encoder_ = nullptr;
    EncodeFunction encodeFunction_ = nullptr;
    DestroyFunction destroyFunction_ = nullptr;
};

}  // namespace quillon
