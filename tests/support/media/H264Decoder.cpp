/*
 * Turns access units of NAL units into BGRA pictures with libavcodec. decode joins the units into
 * one Annex B buffer and sends it as one packet, then takes every frame the decoder has ready and
 * converts each one to packed BGRA with libswscale. The codec context, the reused frame and
 * packet, and the cached scaler live in State. They are created in the constructor and freed in
 * the destructor, so one decoder keeps its state across decode calls.
 */
#include "support/media/H264Decoder.h"

#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace quillon::testing {

// Kept behind a pointer so the header needs no libav types; the destructor frees all four members.
struct H264Decoder::State {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
};

std::array<std::uint8_t, 4> H264Decoder::Picture::pixel(int x, int y) const {
    // Rows are packed with no padding at four bytes per pixel: in a 10-wide picture, pixel (2, 1)
    // starts at (1*10+2)*4 = 48.
    const std::size_t at =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    return {bgra[at], bgra[at + 1], bgra[at + 2], bgra[at + 3]};
}

H264Decoder::H264Decoder() : state_(std::make_unique<State>()) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) throw std::runtime_error("no H.264 decoder");
    state_->context = avcodec_alloc_context3(codec);
    state_->context->thread_count = 1;
    state_->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(state_->context, codec, nullptr) < 0) throw std::runtime_error("avcodec_open2");
    state_->frame = av_frame_alloc();
    state_->packet = av_packet_alloc();
}

H264Decoder::~H264Decoder() {
    sws_freeContext(state_->scaler);
    av_packet_free(&state_->packet);
    av_frame_free(&state_->frame);
    avcodec_free_context(&state_->context);
}

std::vector<H264Decoder::Picture> H264Decoder::decode(const std::vector<std::vector<std::uint8_t>>& units) {
    std::vector<std::uint8_t> annexB;
    for (const auto& unit : units) {
        // Each NAL unit gets a four-byte start code because the packet is parsed as an Annex B
        // byte stream.
        annexB.insert(annexB.end(), {0, 0, 0, 1});
        annexB.insert(annexB.end(), unit.begin(), unit.end());
    }
    if (av_new_packet(state_->packet, static_cast<int>(annexB.size())) < 0) throw std::runtime_error("packet");
    std::copy(annexB.begin(), annexB.end(), state_->packet->data);
    const int sent = avcodec_send_packet(state_->context, state_->packet);
    // Releasing the buffer right after the send lets the same AVPacket be filled again on the next
    // call.
    av_packet_unref(state_->packet);
    if (sent < 0) throw std::runtime_error("avcodec_send_packet " + std::to_string(sent));

    std::vector<Picture> pictures;
    while (true) {
        const int got = avcodec_receive_frame(state_->context, state_->frame);
        // EAGAIN means the decoder needs more input before it can give another frame, so the loop
        // ends normally.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
        if (got < 0) throw std::runtime_error("avcodec_receive_frame " + std::to_string(got));
        AVFrame* f = state_->frame;
        Picture picture;
        picture.width = f->width;
        picture.height = f->height;
        picture.keyFrame = f->key_frame != 0;
        picture.bgra.resize(static_cast<std::size_t>(f->width) * static_cast<std::size_t>(f->height) * 4);
        state_->scaler =
            sws_getCachedContext(state_->scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                 f->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
        std::uint8_t* destination[4] = {picture.bgra.data(), nullptr, nullptr, nullptr};
        const int stride[4] = {f->width * 4, 0, 0, 0};
        sws_scale(state_->scaler, f->data, f->linesize, 0, f->height, destination, stride);
        av_frame_unref(f);
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

}  // namespace quillon::testing
