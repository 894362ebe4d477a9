/*
 * Keeps one queue of interleaved stereo floats per stream; push appends a stream's samples or
 * silence and then drains, and drain works out how many frames can go out, sums that many from
 * every queue into the output and erases them from each queue.
 */
#include "platform/pulse/StreamMixer.h"

#include <algorithm>

namespace quillon::platform {

// try_emplace leaves an existing queue as it is, so adding a stream twice keeps what it has
// buffered.
void StreamMixer::add(std::uint32_t stream) { pending_.try_emplace(stream); }

void StreamMixer::remove(std::uint32_t stream) { pending_.erase(stream); }

std::vector<float> StreamMixer::push(std::uint32_t stream, std::span<const float> samples, std::size_t silentFrames) {
    auto found = pending_.find(stream);
    if (found == pending_.end()) return {};
    auto& queue = found->second;
    if (samples.empty()) {
        queue.insert(queue.end(), silentFrames * 2, 0.0f);
    } else {
        queue.insert(queue.end(), samples.begin(),
                     samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2 * 2));
    }
    return drain();
}

std::vector<float> StreamMixer::drain() {
    if (pending_.empty()) return {};
    std::size_t fewest = SIZE_MAX;
    std::size_t most = 0;
    for (const auto& [stream, queue] : pending_) {
        fewest = std::min(fewest, queue.size() / 2);
        most = std::max(most, queue.size() / 2);
    }
    // Normally the shortest queue sets the count; when the longest is more than maxLag_ frames
    // ahead, the count becomes the longest less maxLag_. With maxLag_ 100 and queues of 50 and 300
    // frames, 300 > 150 gives 200 frames.
    const std::size_t frames = most > fewest + maxLag_ ? most - maxLag_ : fewest;
    if (frames == 0) return {};

    if (pending_.size() == 1) {
        auto& queue = pending_.begin()->second;
        std::vector<float> out(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(frames * 2));
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(frames * 2));
        return out;
    }
    std::vector<float> out(frames * 2, 0.0f);
    for (auto& [stream, queue] : pending_) {
        // A lagging queue may hold fewer than frames * 2 floats; the rest of its share stays zero,
        // as silence.
        const std::size_t take = std::min(queue.size(), frames * 2);
        for (std::size_t i = 0; i < take; ++i) out[i] += queue[i];
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return out;
}

}  // namespace quillon::platform
