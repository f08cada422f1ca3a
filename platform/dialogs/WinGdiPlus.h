#pragma once
// A GDI+ subset: images decoded from PNG (through QtGui's image reader) and drawn into a
// device context, with a colour matrix's alpha scale for fading.

#include "platform/dialogs/WinGdi.h"

#include <cstdint>
#include <vector>

using UINT32 = std::uint32_t;

// A read-only stream over bytes, as SHCreateMemStream gives.
struct IStream {
    std::vector<unsigned char> bytes;
    ULONG refs = 1;
    ULONG AddRef() { return ++refs; }
    ULONG Release();
};
IStream* SHCreateMemStream(const BYTE* data, UINT size);

namespace Gdiplus {

using REAL = float;

enum Status { Ok = 0, GenericError = 1, InvalidParameter = 2, OutOfMemory = 3 };
enum Unit { UnitPixel = 2 };
enum ColorMatrixFlags { ColorMatrixFlagsDefault = 0 };
enum ColorAdjustType { ColorAdjustTypeDefault = 0, ColorAdjustTypeBitmap = 1 };

struct GdiplusStartupInput {
    UINT32 GdiplusVersion = 1;
};
using ULONG_PTR = ::ULONG_PTR;
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* output);
void GdiplusShutdown(ULONG_PTR token);

struct ColorMatrix {
    REAL m[5][5];
};

struct Rect {
    INT X, Y, Width, Height;
};

class ImageAttributes {
public:
    Status SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags = ColorMatrixFlagsDefault,
                          ColorAdjustType = ColorAdjustTypeDefault);
    REAL alphaScale() const { return m_alpha; }

private:
    REAL m_alpha = 1;
};

class Image {
public:
    // Null when the stream holds no readable image.
    static Image* FromStream(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);
    UINT GetWidth() const { return static_cast<UINT>(m_width); }
    UINT GetHeight() const { return static_cast<UINT>(m_height); }
    Status GetLastStatus() const { return Ok; }
    // Premultiplied-free 0xAARRGGBB, top row first.
    const std::vector<std::uint32_t>& pixels() const { return m_pixels; }

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint32_t> m_pixels;
};

class Graphics {
public:
    explicit Graphics(HDC dc) : m_dc(dc) {}
    // Scaled into the destination, blended over what is there.
    Status DrawImage(Image* image, const Rect& destination, INT sourceX, INT sourceY, INT sourceWidth,
                     INT sourceHeight, Unit unit, const ImageAttributes* attributes = nullptr);
    Status DrawImage(Image* image, INT x, INT y, INT width, INT height);

private:
    HDC m_dc;
};

} // namespace Gdiplus
