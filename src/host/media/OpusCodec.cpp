/*
 * Loads libopus at run time, looks up three functions by name and keeps one 48 kHz stereo encoder;
 * both constructors go through open(), which stores everything or releases what it took and
 * throws.
 */
#include "host/media/OpusCodec.h"

#include <algorithm>
#include <string>
#include <system_error>

#include <dlfcn.h>

#include "host/core/HostFailure.h"
#include "runtime/ResourcePaths.h"

namespace quillon {

namespace {

constexpr const char* kSoname = "libopus.so.0";
constexpr const char* kMissing = "同梱のOpus音声圧縮器を開けませんでした。";

using CreateFunction = void* (*)(std::int32_t, int, int, int*);

}  // namespace

std::filesystem::path OpusCodec::defaultLibrary() {
    const auto directory = runtime::ResourcePaths::executableDirectory();
    // Only an absolute executable directory is searched; otherwise the bare soname is returned and
    // the loader applies its own search.
    if (!directory.empty() && directory.is_absolute()) {
        const auto bundled = directory / kSoname;
        std::error_code ec;
        if (std::filesystem::is_regular_file(bundled, ec)) return bundled;
    }
    return kSoname;
}

OpusCodec::OpusCodec() {
    const auto library = defaultLibrary();
    open(library);
}

OpusCodec::OpusCodec(const std::filesystem::path& library) {
    // A relative path would be resolved against the working directory: never load from there.
    if (!library.is_absolute()) throw HostFailure("OPUS_MISSING", kMissing);
    open(library);
}

void OpusCodec::open(const std::filesystem::path& library) {
    // RTLD_NOW resolves every symbol now, so a broken library fails here rather than on the first
    // encode.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw HostFailure("OPUS_MISSING", kMissing);

    void* create = ::dlsym(handle, "opus_encoder_create");
    // Each lookup runs only when the one before succeeded; on any gap the handle is closed before
    // throwing.
    void* encode = create ? ::dlsym(handle, "opus_encode_float") : nullptr;
    void* destroy = encode ? ::dlsym(handle, "opus_encoder_destroy") : nullptr;
    if (create == nullptr || encode == nullptr || destroy == nullptr) {
        ::dlclose(handle);
        throw HostFailure("OPUS_MISSING", "Opus音声圧縮器の関数が不足しています。");
    }

    int error = 0;
    // 48000 and 2 match the frame constants: 960 samples per channel times 2 channels is the 1920
    // floats encode() requires.
    void* encoder = reinterpret_cast<CreateFunction>(create)(48000, 2, kApplicationAudio, &error);
    if (error != 0 || encoder == nullptr) {
        if (encoder != nullptr) reinterpret_cast<DestroyFunction>(destroy)(encoder);
        ::dlclose(handle);
        throw HostFailure("OPUS_CREATE_FAILED",
                          "Opus音声圧縮器を開始できませんでした（" + std::to_string(error) + "）。");
    }

    library_ = handle;
    encoder_ = encoder;
    encodeFunction_ = reinterpret_cast<EncodeFunction>(encode);
    destroyFunction_ = reinterpret_cast<DestroyFunction>(destroy);
}

OpusCodec::~OpusCodec() {
    // The encoder goes first: its destroy function lives in the library closed next.
    if (encoder_ != nullptr) destroyFunction_(encoder_);
    if (library_ != nullptr) ::dlclose(library_);
}

std::vector<std::uint8_t> OpusCodec::encode(std::span<const float> frame) {
    if (frame.size() != kFrameFloats) {
        throw HostFailure("AUDIO_FRAME_INVALID", "音声フレーム長が不正です。");
    }
    std::vector<std::uint8_t> packet(static_cast<std::size_t>(kMaxPacket), 0);
    const std::int32_t result = encodeFunction_(encoder_, frame.data(), kFrameSize, packet.data(), kMaxPacket);
    if (result <= 0) {
        throw HostFailure("OPUS_ENCODE_FAILED", "音声を圧縮できませんでした（" + std::to_string(result) + "）。");
    }
    // A return of 0 or less throws above; a positive one, e.g. 120, leaves a 120-byte packet, with
    // min keeping the length within the buffer.
    packet.resize(static_cast<std::size_t>(std::min(result, kMaxPacket)));
    return packet;
}

}  // namespace quillon
