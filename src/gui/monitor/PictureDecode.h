#pragma once

#include <QImage>
#include <QSize>

class QIODevice;

// Decoding a camera picture for a picture control of a given size.
namespace PictureDecode {

// Decodes a picture for showing at `shown` pixels (an empty size: its own size). A JPEG is
// decoded by the JPEG library straight into the display format, already reduced by the
// library's own scaling to the smallest size that still covers `shown`, then stretched to
// exactly `shown`; this is what a poll costs most of all, and a huge picture from a site never
// sits in memory at full size. Anything else goes through Qt's readers. A null image when the
// bytes are no picture.
QImage forDisplay(QIODevice* device, const QSize& shown);

} // namespace PictureDecode
