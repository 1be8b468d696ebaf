/*
 * Decodes picture bytes for display by first trying the JPEG library, which writes rows straight
 * into a QImage it asks for, and falling back to Qt's readers only when that library calls the
 * data unsupported.
 */
#include "gui/monitor/PictureDecode.h"

#include "core/platform/JpegDecode.h"
#include "core/platform/SafeFile.h"

#include <QBuffer>
#include <QIODevice>
#include <QImageReader>
#include <algorithm>

namespace PictureDecode {
namespace {

// The picture at `shown`; nothing when `leaveToQt` is set to true.
QImage decodeJpeg(const QByteArray& bytes, const QSize& shown, bool* leaveToQt)
{
    QImage picture;
    const JpegDecode::Status status =
        JpegDecode::decode(bytes, shown, [&picture](const QSize& size) {
            // The decoder calls this once with its output size; a null image, when allocation
            // fails, hands it no row buffer.
            picture = QImage(size, QImage::Format_RGB32);
            return JpegDecode::Rows{picture.isNull() ? nullptr : picture.bits(),
                                    picture.bytesPerLine()};
        });
    *leaveToQt = status == JpegDecode::Status::Unsupported;
    // Any status other than Decoded or Unsupported yields a null image with no Qt fallback.
    return status == JpegDecode::Status::Decoded ? picture : QImage();
}

QImage readWithQt(const QByteArray& bytes, const QSize& shown)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!shown.isEmpty())
        reader.setScaledSize(shown);
    return reader.read();
}

} // namespace

QImage forDisplay(QIODevice* device, const QSize& shown)
{
    // At most kMaxCopyBytes are read; a longer device is cut off there.
    const QByteArray bytes = device->read(std::min(device->size(), SafeFile::kMaxCopyBytes));
    // Starts true so bytes that are not JPEG go to Qt's readers.
    bool leaveToQt = true;
    if (SafeFile::isJpeg(bytes))
        if (QImage picture = decodeJpeg(bytes, shown, &leaveToQt); !leaveToQt)
            return picture;
    return readWithQt(bytes, shown);
}

} // namespace PictureDecode
