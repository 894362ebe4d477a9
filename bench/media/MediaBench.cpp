// Frames are a moving, textured picture: flat content would flatter the encoder.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "common/BareX264.h"
#include "host/media/OpusCodec.h"
#include "host/media/RTPSender.h"
#include "host/media/StereoResampler.h"
#include "host/media/VideoEncoder.h"
#include "host/media/VideoProfile.h"
#include "platform/net/UdpDatagramNetwork.h"
#include "platform/x264/I420Converter.h"
#include "platform/x264/X264Compression.h"
#include "platform/x264/X264CompressionSession.h"

namespace {

using quillon::VideoFrame;
using quillon::VideoProfile;
using quillon::platform::X264CompressionSession;

constexpr int kFrames = 60;

// CPU time of the whole process, the conversion's and x264's threads included: on a busy
// machine this stays steady where wall time does not.
double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void setCpuCounter(benchmark::State& state, double started) {
    state.counters["cpu_ms_all_threads"] =
        (processCpuSeconds() - started) * 1000.0 / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}

// A bound UDP port nobody reads: the kernel takes the datagrams and drops them once its buffer
// is full, which costs the sender the same as a reader that keeps up.
class Sink {
public:
    Sink() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~Sink() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_;
};

// Reads `bytes` of `data` once, as any path that starts from the captured BGRA must, and does
// nothing with them: bare x264 plus this is the least a pipeline fed with BGRA can cost.
void readOnce(const std::uint8_t* data, std::size_t bytes) {
    std::uint64_t sum = 0;
    for (std::size_t at = 0; at + sizeof sum <= bytes; at += sizeof sum) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + at, sizeof word);
        sum += word;
    }
    benchmark::DoNotOptimize(sum);
}

// kFrames BGRA pictures of a window: soft gradients, a moving block of "text" and a little
// noise, at the size of the profile's box.
std::vector<std::vector<std::uint8_t>> makeFrames(int width, int height) {
    std::vector<std::vector<std::uint8_t>> frames(kFrames);
    std::uint32_t seed = 7;
    for (int f = 0; f < kFrames; ++f) {
        auto& pixels = frames[static_cast<std::size_t>(f)];
        pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                           static_cast<std::size_t>(x)) *
                                          4];
                seed = seed * 1664525u + 1013904223u;
                const int noise = static_cast<int>(seed >> 29);
                const bool glyph = ((x + f * 6) / 7 + y / 12) % 3 == 0 && (y % 12) < 9 && ((x + f * 6) % 7) < 5;
                const int base = glyph ? 30 : 200 + (x * 40) / width;
                p[0] = static_cast<std::uint8_t>(std::min(255, base + noise));
                p[1] = static_cast<std::uint8_t>(std::min(255, base - 10 + (y * 30) / height + noise));
                p[2] = static_cast<std::uint8_t>(std::min(255, base - 20 + noise));
                p[3] = 255;
            }
        }
    }
    return frames;
}

const VideoProfile& profileAt(std::int64_t index) {
    static const std::vector<VideoProfile> profiles = {VideoProfile::named("standard"), VideoProfile::named("fine"),
                                                       VideoProfile::named("smooth"), VideoProfile::named("wqhd60"),
                                                       VideoProfile::named("wqhd120")};
    return profiles[static_cast<std::size_t>(index)];
}

void setLabel(benchmark::State& state, const VideoProfile& p, const std::string& suffix = {}) {
    state.SetLabel(p.name + " " + std::to_string(p.width) + "x" + std::to_string(p.height) + "@" +
                   std::to_string(p.fps) + " " +
                   X264CompressionSession::presetFor(static_cast<std::int32_t>(p.width),
                                                     static_cast<std::int32_t>(p.height), p.fps) +
                   suffix);
}

// The whole host path: BGRA to I420 (libyuv, and scaling when the window is larger than the
// profile's box), x264, the split into units, RTP packetising and one sendto per packet.
// `windowScale` is the window's size over the box's.
void videoPipeline(benchmark::State& state, double windowScale) {
    const auto& profile = profileAt(state.range(0));
    const int w = static_cast<int>(profile.width), h = static_cast<int>(profile.height);
    const int sw = static_cast<int>(w * windowScale) & ~1, sh = static_cast<int>(h * windowScale) & ~1;
    const auto frames = makeFrames(sw, sh);
    Sink sink;
    quillon::platform::UdpDatagramNetwork network;
    quillon::platform::X264Compression codec;
    quillon::VideoEncoder encoder(std::make_unique<quillon::RTPSender>(network, sink.port(), 96, 1), w, h,
                                  profile.bitrate, profile.fps, codec);
    std::int64_t index = 0;
    const double started = processCpuSeconds();
    for (auto _ : state) {
        const auto& pixels = frames[static_cast<std::size_t>(index % kFrames)];
        encoder.encode(
            VideoFrame{sw, sh, sw * 4, pixels, std::chrono::nanoseconds(index * 1'000'000'000LL / profile.fps)});
        ++index;
    }
    setCpuCounter(state, started);
    state.counters["fps_capacity"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    setLabel(state, profile);
}

void BM_VideoPipeline(benchmark::State& state) { videoPipeline(state, 1.0); }

// A window half as large again as the box: the picture is scaled on the way.
void BM_VideoPipelineScaled(benchmark::State& state) { videoPipeline(state, 1.5); }

// Bare x264 with the session's very parameters, over the frames already converted to I420.
// `streams` encoders share the pictures, each a stream of its own.
class BareX264 {
public:
    BareX264(const VideoProfile& profile, const std::vector<std::vector<std::uint8_t>>& frames, int streams = 1)
        : fps_(profile.fps), pictures_(frames.size()) {
        const int w = static_cast<int>(profile.width), h = static_cast<int>(profile.height);
        for (int s = 0; s < streams; ++s) {
            encoders_.push_back(quillon::bench::openBareX264(profile, w, h));
            if (encoders_.back() == nullptr) return;
        }
        for (std::size_t f = 0; f < frames.size(); ++f) {
            quillon::bench::prepareBarePicture(pictures_[f], frames[f].data(), w, h);
        }
    }
    ~BareX264() {
        for (auto& p : pictures_) x264_picture_clean(&p);
        for (auto* encoder : encoders_) {
            if (encoder != nullptr) x264_encoder_close(encoder);
        }
    }
    BareX264(const BareX264&) = delete;
    BareX264& operator=(const BareX264&) = delete;

    bool ready() const {
        return std::ranges::none_of(encoders_, [](x264_t* e) { return e == nullptr; });
    }

    // Encodes the `index`th frame of the stream (the frames repeat).
    void encode(std::int64_t index, std::size_t stream = 0) {
        auto& picture = pictures_[static_cast<std::size_t>(index) % pictures_.size()];
        picture.i_pts = index * 1'000'000'000LL / fps_;
        picture.i_type = X264_TYPE_AUTO;
        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t out;
        benchmark::DoNotOptimize(x264_encoder_encode(encoders_[stream], &nals, &count, &picture, &out));
    }

private:
    std::int64_t fps_;
    std::vector<x264_t*> encoders_;
    std::vector<x264_picture_t> pictures_;
};

void BM_BareX264(benchmark::State& state) {
    const auto& profile = profileAt(state.range(0));
    BareX264 bare(profile, makeFrames(static_cast<int>(profile.width), static_cast<int>(profile.height)));
    if (!bare.ready()) {
        state.SkipWithError("parameters");
        return;
    }
    std::int64_t index = 0;
    const double started = processCpuSeconds();
    for (auto _ : state) bare.encode(index++);
    setCpuCounter(state, started);
    state.counters["fps_capacity"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    setLabel(state, profile);
}

// The codec the host uses, keeping hold of its session so the benchmark can wait until every
// frame handed over has left as packets.
class DrainableCompression final : public quillon::H264Compression {
public:
    Created createSession(std::int32_t width, std::int32_t height,
                          quillon::H264CompressionSession::Output output) override {
        auto created = inner_.createSession(width, height, std::move(output));
        session_ = created.session.get();
        return created;
    }
    void drain() {
        if (session_ != nullptr) session_->completeFrames();
    }

private:
    quillon::platform::X264Compression inner_;
    quillon::H264CompressionSession* session_ = nullptr;
};

// A window of which a tenth of the rows change from one frame to the next: the band that
// changes moves down a tenth at a time and the rows it left keep their picture, as under a
// progress that draws down the window. Each frame says which rows changed, as the capture does.
struct PartlyChangingFrames {
    static constexpr int kParts = 10;

    PartlyChangingFrames(int width, int height) : rows(kFrames) {
        const auto whole = makeFrames(width, height);
        const auto rowBytes = static_cast<std::size_t>(width) * 4;
        pictures.resize(whole.size());
        for (int f = 0; f < kFrames; ++f) {
            auto& picture = pictures[static_cast<std::size_t>(f)];
            picture.resize(whole[0].size());
            for (int part = 0; part < kParts; ++part) {
                // The part shows the picture of the last frame that changed it, round the cycle.
                const int from = (f - (f - part + kFrames) % kParts + kFrames) % kFrames;
                const auto first = static_cast<std::size_t>(part * height / kParts) * rowBytes;
                const auto last = static_cast<std::size_t>((part + 1) * height / kParts) * rowBytes;
                std::copy(whole[static_cast<std::size_t>(from)].begin() + static_cast<std::ptrdiff_t>(first),
                          whole[static_cast<std::size_t>(from)].begin() + static_cast<std::ptrdiff_t>(last),
                          picture.begin() + static_cast<std::ptrdiff_t>(first));
            }
            const int part = f % kParts;
            rows[static_cast<std::size_t>(f)] = {part * height / kParts, (part + 1) * height / kParts};
        }
    }

    std::vector<std::vector<std::uint8_t>> pictures;
    std::vector<VideoFrame::Rows> rows;  // what each frame changed
};

// The pipeline and bare x264 in turn, a block of frames each, so a machine whose load drifts
// during the run weighs on both sides alike. The session converts a frame while x264 is still
// encoding the one before, so a single call says little; each block is timed from its first
// frame until its last frame's packets have been sent (wall and process CPU). Counters: per-frame
// milliseconds of each side and their ratios. With `changedRows` each frame names the rows it
// changed; without, every frame may have changed anywhere.
//
// Frames come straight from the sixty prepared pictures, so every frame is read cold from memory
// on both sides: the capture's freshly written segment would be warmer, and cheaper to convert.
// A third side, the floor, is bare x264 on a stream of its own that first reads the rows each frame
// changed and does nothing with them: whatever starts from the BGRA must read it once. The
// pipeline's cost over the floor ("over_floor") is what the host's own path adds.
void pipelineBesideBare(benchmark::State& state, const std::vector<std::vector<std::uint8_t>>& frames,
                        const std::vector<VideoFrame::Rows>* changedRows) {
    constexpr int kBlock = 30;
    const auto& profile = profileAt(state.range(0));
    const int w = static_cast<int>(profile.width), h = static_cast<int>(profile.height);
    Sink sink;
    quillon::platform::UdpDatagramNetwork network;
    DrainableCompression codec;
    quillon::VideoEncoder encoder(std::make_unique<quillon::RTPSender>(network, sink.port(), 96, 1), w, h,
                                  profile.bitrate, profile.fps, codec);

    constexpr std::size_t kBareStream = 0, kFloorStream = 1;
    BareX264 bare(profile, frames, 2);
    if (!bare.ready()) {
        state.SkipWithError("parameters");
        return;
    }

    using Clock = std::chrono::steady_clock;
    double pipelineWall = 0, pipelineCpu = 0, bareWall = 0, bareCpu = 0, floorCpu = 0;
    std::int64_t pipelineIndex = 0, bareIndex = 0, floorIndex = 0;
    for (auto _ : state) {
        auto wall = Clock::now();
        double cpu = processCpuSeconds();
        for (int k = 0; k < kBlock; ++k, ++pipelineIndex) {
            const auto slot = static_cast<std::size_t>(pipelineIndex % kFrames);
            VideoFrame frame{w, h, w * 4, frames[slot],
                             std::chrono::nanoseconds(pipelineIndex * 1'000'000'000LL / profile.fps)};
            if (changedRows != nullptr) frame.changedRows = std::span(&(*changedRows)[slot], 1);
            encoder.encode(frame);
        }
        codec.drain();
        pipelineWall += std::chrono::duration<double>(Clock::now() - wall).count();
        pipelineCpu += processCpuSeconds() - cpu;

        wall = Clock::now();
        cpu = processCpuSeconds();
        for (int k = 0; k < kBlock; ++k) bare.encode(bareIndex++, kBareStream);
        bareWall += std::chrono::duration<double>(Clock::now() - wall).count();
        bareCpu += processCpuSeconds() - cpu;

        cpu = processCpuSeconds();
        for (int k = 0; k < kBlock; ++k, ++floorIndex) {
            const auto slot = static_cast<std::size_t>(floorIndex % kFrames);
            const auto rowBytes = static_cast<std::size_t>(w) * 4;
            const auto rows = changedRows != nullptr ? (*changedRows)[slot] : VideoFrame::Rows{0, h};
            readOnce(frames[slot].data() + static_cast<std::size_t>(rows.top) * rowBytes,
                     static_cast<std::size_t>(rows.bottom - rows.top) * rowBytes);
            bare.encode(floorIndex, kFloorStream);
        }
        floorCpu += processCpuSeconds() - cpu;
    }
    const double n = static_cast<double>(std::max<std::int64_t>(1, pipelineIndex));
    state.counters["pipeline_ms"] = pipelineWall * 1000 / n;
    state.counters["bare_ms"] = bareWall * 1000 / n;
    state.counters["wall_ratio"] = bareWall > 0 ? pipelineWall / bareWall : 0;
    state.counters["pipeline_cpu_ms"] = pipelineCpu * 1000 / n;
    state.counters["bare_cpu_ms"] = bareCpu * 1000 / n;
    state.counters["cpu_ratio"] = bareCpu > 0 ? pipelineCpu / bareCpu : 0;
    state.counters["floor_cpu_ms"] = floorCpu * 1000 / n;
    state.counters["floor_ratio"] = bareCpu > 0 ? floorCpu / bareCpu : 0;
    state.counters["over_floor"] = floorCpu > 0 ? pipelineCpu / floorCpu : 0;
    state.counters["pipeline_fps"] = pipelineWall > 0 ? n / pipelineWall : 0;
    setLabel(state, profile);
}

void BM_PipelineBesideBare(benchmark::State& state) {
    const auto& profile = profileAt(state.range(0));
    pipelineBesideBare(state, makeFrames(static_cast<int>(profile.width), static_cast<int>(profile.height)), nullptr);
}

// A tenth of the rows change each frame, beside bare x264 on those very frames.
void BM_PartialPipelineBesideBare(benchmark::State& state) {
    const auto& profile = profileAt(state.range(0));
    const PartlyChangingFrames frames(static_cast<int>(profile.width), static_cast<int>(profile.height));
    pipelineBesideBare(state, frames.pictures, &frames.rows);
}

// The BGRA to I420 conversion alone, as the session runs it (bands on helper threads for large
// pictures), from a reused buffer that the next picture was just written into.
void BM_ConvertOnly(benchmark::State& state) {
    const auto& profile = profileAt(state.range(0));
    const int w = static_cast<int>(profile.width), h = static_cast<int>(profile.height);
    const auto frames = makeFrames(w, h);
    quillon::platform::I420Converter converter(w, h);
    std::vector<std::uint8_t> y(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    std::vector<std::uint8_t> u(y.size() / 4), v(y.size() / 4);
    const quillon::platform::I420Converter::Planes planes{y.data(), u.data(), v.data(), w, w / 2, w / 2};
    std::vector<std::uint8_t> segment(frames[0].size());
    double cpu = 0;
    std::int64_t index = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(segment.data(), frames[static_cast<std::size_t>(index % kFrames)].data(), segment.size());
        state.ResumeTiming();
        const double started = processCpuSeconds();
        benchmark::DoNotOptimize(converter.convert(VideoFrame{w, h, w * 4, segment, {}}, planes));
        cpu += processCpuSeconds() - started;
        ++index;
    }
    state.counters["cpu_ms_all_threads"] = cpu * 1000 / static_cast<double>(std::max<std::int64_t>(1, index));
    setLabel(state, profile);
}

// One 20 ms frame of 44.1 kHz stereo through the resampler and the Opus encoder.
void BM_AudioFrame(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    quillon::StereoResampler resampler(rate);
    quillon::OpusCodec codec;
    const auto perFrame = static_cast<std::size_t>(rate / 50);
    std::vector<float> input(perFrame * 2 * 50);
    for (std::size_t i = 0; i < input.size() / 2; ++i) {
        const double t = static_cast<double>(i) / rate;
        input[2 * i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440 * t) +
                                          0.1 * std::sin(2 * std::numbers::pi * 3000 * t));
        input[2 * i + 1] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 660 * t));
    }
    std::size_t at = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<float> chunk(input.begin() + static_cast<std::ptrdiff_t>(at),
                                       input.begin() + static_cast<std::ptrdiff_t>(at + perFrame * 2));
        at = (at + perFrame * 2) % input.size();
        for (const auto& frame : resampler.append(chunk)) bytes += codec.encode(frame).size();
    }
    state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

// Resampling alone.
void BM_ResampleOnly(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    quillon::StereoResampler resampler(rate);
    const auto perFrame = static_cast<std::size_t>(rate / 50);
    const std::vector<float> chunk(perFrame * 2, 0.25f);
    for (auto _ : state) benchmark::DoNotOptimize(resampler.append(chunk));
}

}  // namespace

BENCHMARK(BM_VideoPipeline)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VideoPipelineScaled)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareX264)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipelineBesideBare)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4);
BENCHMARK(BM_PartialPipelineBesideBare)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4);
BENCHMARK(BM_ConvertOnly)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AudioFrame)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResampleOnly)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
