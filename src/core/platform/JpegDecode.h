#pragma once

#include <QByteArray>
#include <QSize>
#include <QtGlobal>
#include <functional>

// Decoding a JPEG picture with libjpeg-turbo straight to the size it is shown or encoded at.
// Pictures are decoded into 32-bit rows laid out as QImage::Format_RGB32 (blue, green, red,
// 0xFF in memory on little-endian hosts), which both the picture controls and the time-lapse
// encoder take as they are.
namespace JpegDecode {

// Where the decoded rows go: the first row and the bytes from one row to the next.
struct Rows
{
    uchar* bits = nullptr; // null: no memory for the picture
    qsizetype stride = 0;
};

enum class Status {
    Decoded,
    Refused,    // no JPEG, a broken one, or a header claiming more than 256 MB of pixels
    Unsupported // a JPEG the library cannot decode into these rows (CMYK): another reader's
};

// Decodes at `size` (an empty size: the picture's own size). The library's own scaling reduces
// the picture to the smallest size that still covers `size` first, then rows and columns are
// sampled to exactly `size`; a huge picture from a site never sits in memory at full size.
// `allocate` is called once, with the final size, before any row is decoded.
Status decode(const QByteArray& bytes, const QSize& size,
              const std::function<Rows(const QSize&)>& allocate);

// The picture's own size from its header; empty when the bytes are no JPEG.
QSize pictureSize(const QByteArray& bytes);

// Three planes of a YUV 4:2:0 picture: Y at full size, Cb and Cr at half width and height.
struct Planes
{
    uchar* data[3] = {};
    qsizetype stride[3] = {};
};

// Decodes a YCbCr 4:2:0 JPEG of exactly `size` straight into the planes, as the picture holds
// them (full-range JPEG YCbCr, no colour conversion): what a video encoder takes, at a fraction
// of the cost of 32-bit rows. Unsupported for any other sampling or size, or planes whose rows
// are too short for the library's whole blocks.
Status decodeYuv420(const QByteArray& bytes, const QSize& size, const Planes& planes);

} // namespace JpegDecode
