#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace quillon::platform {

// Mixes several interleaved stereo float streams of one rate into one by adding them. Streams
// deliver in chunks of their own timing: what all of them have delivered goes out at once; a
// stream that falls more than `maxLag` frames behind the one furthest ahead (paused, or starved)
// counts as silent for what it missed, so one quiet stream never holds the others back for
// longer than that.
//
// Not thread-safe; the sound-server loop thread alone uses it.
class StreamMixer {
public:
    explicit StreamMixer(std::size_t maxLag) : maxLag_(maxLag) {}

    void add(std::uint32_t stream);
    // Forgets the stream and what it delivered that has not gone out yet.
    void remove(std::uint32_t stream);
    void clear() { pending_.clear(); }
    bool contains(std::uint32_t stream) const { return pending_.count(stream) != 0; }
    std::size_t size() const { return pending_.size(); }

    // Adds one stream's samples (silence of `silentFrames` frames when `samples` is empty) and
    // returns the mixed frames that became ready, interleaved, possibly none. An odd trailing
    // float is dropped.
    std::vector<float> push(std::uint32_t stream, std::span<const float> samples, std::size_t silentFrames = 0);

    // The mixed frames that became ready, for example after a stream was removed.
    std::vector<float> drain();

private:
    std::size_t maxLag_;
    std::map<std::uint32_t, std::vector<float>> pending_;
};

}  // namespace quillon::platform
