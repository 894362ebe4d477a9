#pragma once

#include <optional>
#include <string>

#include <QImage>

namespace quillon::app {

// The join link as a QR code: byte mode over the text's UTF-8 bytes, error correction "M",
// one pixel per module, black on white, with the standard quiet zone of four modules so
// readers find the code at any scale.
struct QrImage {
    static constexpr int quietZone = 4;

    // None when the text cannot be encoded (too long for any QR version).
    static std::optional<QImage> make(const std::string& text);
};

}  // namespace quillon::app
