#include "app/ui/QrImage.h"

#include <qrencode.h>

#include <memory>

namespace quillon::app {

std::optional<QImage> QrImage::make(const std::string& text) {
    // Byte mode on the exact bytes: no terminator, no other framing, NUL bytes allowed.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) return std::nullopt;
    const int modules = code->width;
    const int side = modules + 2 * quietZone;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < modules; ++y) {
        uchar* line = image.scanLine(y + quietZone);
        for (int x = 0; x < modules; ++x) {
            // Bit 0 of each byte: the module is dark.
            if (code->data[y * modules + x] & 1) line[x + quietZone] = 0;
        }
    }
    return image;
}

}  // namespace quillon::app
