#pragma once

#include <cstdint>
#include <utility>

#include "host/core/HostFailure.h"
#include "host/media/HostVideoCapture.h"

namespace quillon::testing {

// A window capture (the seam every capture implements) that starts at once, counts what it is
// asked, and whose stop fails while `refuse` is set.
class FakeVideoCapture : public HostVideoCapture {
public:
    explicit FakeVideoCapture(std::uint32_t ssrc = 7, std::int64_t width = 2, std::int64_t height = 2)
        : ssrc_(ssrc), width_(width), height_(height) {}

    bool refuse = false;
    int stops = 0;
    int keyframes = 0;

    std::uint32_t ssrc() const override { return ssrc_; }
    std::int64_t width() const override { return width_; }
    std::int64_t height() const override { return height_; }
    const FailureHook& onFailure() const override { return hook_; }
    void setOnFailure(FailureHook hook) override { hook_ = std::move(hook); }
    runtime::Awaitable<void> start() override { co_return; }
    runtime::Awaitable<void> stop() override {
        ++stops;
        if (refuse) throw HostFailure("CAPTURE_STOP_FAILED", "窓の取得を停止できませんでした。");
        co_return;
    }
    void requestKeyframe() override { ++keyframes; }

private:
    std::uint32_t ssrc_;
    std::int64_t width_;
    std::int64_t height_;
    FailureHook hook_;
};

}  // namespace quillon::testing
