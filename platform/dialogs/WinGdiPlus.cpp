/*
 * Decodes images held in memory and blends them onto the pixel surface behind a GDI device
 * context. SHCreateMemStream wraps a copy of a byte array in a stream, Image::FromStream turns
 * that into straight-alpha 32-bit pixels, and Graphics::DrawImage samples them, one source pixel
 * for each target pixel, into the surface WinDcPixels returns. An ImageAttributes passed along
 * fades the whole image by one factor.
 */
#include "platform/dialogs/WinGdiPlus.h"

#include <QtGui/QImage>

#include <algorithm>
#include <cmath>

// A new stream starts with one reference, held by its creator. The count goes into a local first
// because the member is gone after the delete.
ULONG IStream::Release() {
    const ULONG left = --refs;
    if (left == 0) {
        delete this;
    }
    return left;
}

IStream* SHCreateMemStream(const BYTE* data, UINT size) {
    auto* stream = new IStream;
    if (data != nullptr) {
        stream->bytes.assign(data, data + size);
    }
    return stream;
}

namespace Gdiplus {

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void*) {
    if (token == nullptr || input == nullptr) {
        return InvalidParameter;
    }
    *token = 1;
    return Ok;
}

void GdiplusShutdown(ULONG_PTR) {}

Status ImageAttributes::SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags, ColorAdjustType) {
    if (matrix == nullptr) {
        return InvalidParameter;
    }
    // Only the alpha-to-alpha cell is kept: 0.5 there halves the opacity, and the other cells have
    // no effect on drawing.
    m_alpha = matrix->m[3][3];
    return Ok;
}

Image* Image::FromStream(IStream* stream, BOOL) {
    if (stream == nullptr || stream->bytes.empty()) {
        return nullptr;
    }
    QImage decoded;
    if (!decoded.loadFromData(stream->bytes.data(), static_cast<int>(stream->bytes.size())) ||
        decoded.isNull()) {
        return nullptr;
    }
    // Format_ARGB32 is not premultiplied, and the blend in DrawImage relies on that because it
    // multiplies by alpha itself.
    decoded = decoded.convertToFormat(QImage::Format_ARGB32);
    auto* image = new Image;
    image->m_width = decoded.width();
    image->m_height = decoded.height();
    image->m_pixels.resize(static_cast<std::size_t>(image->m_width) *
                           static_cast<std::size_t>(image->m_height));
    for (int y = 0; y < image->m_height; ++y) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(decoded.constScanLine(y));
        std::copy(line, line + image->m_width, image->m_pixels.begin() + y * image->m_width);
    }
    return image;
}

Status Graphics::DrawImage(Image* image, const Rect& to, INT sourceX, INT sourceY, INT sourceWidth,
                           INT sourceHeight, Unit, const ImageAttributes* attributes) {
    if (image == nullptr || to.Width <= 0 || to.Height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) {
        return InvalidParameter;
    }
    int width = 0, height = 0;
    std::uint32_t* pixels = WinDcPixels(m_dc, &width, &height);
    if (pixels == nullptr) {
        return GenericError;
    }
    const float fade =
        std::max(0.0f, std::min(1.0f, attributes != nullptr ? attributes->alphaScale() : 1.0f));
    const auto& source = image->pixels();
    const int iw = static_cast<int>(image->GetWidth()), ih = static_cast<int>(image->GetHeight());
    for (int y = 0; y < to.Height; ++y) {
        const int ty = to.Y + y;
        // Integer scaling picks one source row: 32 rows drawn 16 high map y = 5 to row 10. Rows
        // outside the source or the surface are skipped, which does the clipping.
        const int sy = sourceY + y * sourceHeight / to.Height;
        if (ty < 0 || ty >= height || sy < 0 || sy >= ih) {
            continue;
        }
        for (int x = 0; x < to.Width; ++x) {
            const int tx = to.X + x;
            const int sx = sourceX + x * sourceWidth / to.Width;
            if (tx < 0 || tx >= width || sx < 0 || sx >= iw) {
                continue;
            }
            const std::uint32_t s = source[static_cast<std::size_t>(sy * iw + sx)];
            // Alpha 128 with a fade of 0.5 gives about 0.25, so a red of 200 over 100 becomes 125.
            // The surface's top byte ends up zero.
            const float a = static_cast<float>(s >> 24) / 255.0f * fade;
            std::uint32_t& d = pixels[static_cast<std::size_t>(ty * width + tx)];
            auto mix = [&](int shift) {
                const float sc = static_cast<float>((s >> shift) & 0xFF);
                const float dc = static_cast<float>((d >> shift) & 0xFF);
                return static_cast<std::uint32_t>(std::lround(sc * a + dc * (1 - a))) << shift;
            };
            d = mix(16) | mix(8) | mix(0);
        }
    }
    return Ok;
}

Status Graphics::DrawImage(Image* image, INT x, INT y, INT width, INT height) {
    if (image == nullptr) {
        return InvalidParameter;
    }
    return DrawImage(image, Rect{x, y, width, height}, 0, 0, static_cast<INT>(image->GetWidth()),
                     static_cast<INT>(image->GetHeight()), UnitPixel);
}

} // namespace Gdiplus
