/* A stand-in for libopus with the same three entry points, so tests can make the codec's
   creation and encoding fail on demand and see that the library is closed again. Built once
   complete and once without opus_encoder_destroy. */
#include <stdint.h>
#include <string.h>

static int createError = 0;
static int createNull = 0;
static int32_t encodeResult = 7;
static int liveEncoders = 0;
static int lastApplication = 0;
static int lastChannels = 0;
static int32_t lastRate = 0;
static int lastFrameSize = 0;
static int32_t lastCapacity = 0;
static int encoderState;

void fake_opus_set_create_error(int error) { createError = error; }
void fake_opus_set_create_null(int null) { createNull = null; }
void fake_opus_set_encode_result(int32_t result) { encodeResult = result; }
int fake_opus_live_encoders(void) { return liveEncoders; }
int fake_opus_last_application(void) { return lastApplication; }
int fake_opus_last_channels(void) { return lastChannels; }
int32_t fake_opus_last_rate(void) { return lastRate; }
int fake_opus_last_frame_size(void) { return lastFrameSize; }
int32_t fake_opus_last_capacity(void) { return lastCapacity; }

void* opus_encoder_create(int32_t rate, int channels, int application, int* error) {
    lastRate = rate;
    lastChannels = channels;
    lastApplication = application;
    *error = createError;
    if (createError != 0 || createNull) return 0;
    ++liveEncoders;
    return &encoderState;
}

int32_t opus_encode_float(void* encoder, const float* pcm, int frameSize, unsigned char* data, int32_t capacity) {
    (void)encoder;
    (void)pcm;
    lastFrameSize = frameSize;
    lastCapacity = capacity;
    if (encodeResult > 0) memset(data, 0xAB, (size_t)(encodeResult < capacity ? encodeResult : capacity));
    return encodeResult;
}

#ifndef FAKE_OPUS_NO_DESTROY
void opus_encoder_destroy(void* encoder) {
    (void)encoder;
    --liveEncoders;
}
#endif
